// Path and name arguments holding a NUL character: the system would act on the text cut at the
// NUL, so every command must answer its own refusal and leave the disk alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "core/catalogue.h"
#include "engine_setup/installation.h"
#include "ffmpeg/keyframes.h"
#include "ffmpeg/waveform.h"
#include "media_convert/image_save.h"
#include "media_convert/image_thumbs.h"
#include "media_convert/playable.h"
#include "media_convert/video_thumbs.h"
#include "support/fs_fixtures.h"
#include "support/test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::Harness;
using test::TempDir;

std::string with_nul(const fs::path& before, const std::string& after) {
  return before.string() + std::string(1, '\0') + after;
}

std::string invalid_argument_text() {
  return os_error_text(EINVAL);
}

struct Case {
  std::string command;
  std::function<json(const fs::path& dir)> args;
  // The expected error; none expects a null answer.
  std::optional<Msg> refused;
  bool with_cause = false;
};

TEST(NulPathArguments, EveryCommandRefusesAndChangesNothing) {
  TempDir dir;
  // Sentinels a cut path would reach.
  dir.write("victim/inner.txt", "inner");
  dir.write("victim.txt", "keep me");
  dir.write("x.conf", "setting=1");
  dir.write("spare.txt", "spare");
  dir.write("sound.wav", "not really audio");
  dir.write("clip.mp4", "not really video");
  dir.write("pic.png", "not really an image");
  dir.write("pack.zip", "not really a zip");
  dir.write("arrow.cur", "not really a cursor");
  fs::create_directory(dir / "dest");

  const Msg item_not_found{"Item not found", "対象が見つかりません"};
  const Msg bad_chars{"The name contains characters that aren't allowed",
                      "名前に使えない文字が含まれています"};
  const Msg folder_not_found{"Folder not found", "フォルダが見つかりません"};
  const Msg text_not_found{"Text file not found", "テキストファイルが見つかりません"};

  auto victim = [](const fs::path& d) { return with_nul(d / "victim", "/x"); };
  const std::vector<Case> cases = {
      {"delete_fs_entry",
       [&](auto& d) {
         return json{{"source", victim(d)}};
       },
       item_not_found},
      {"rename_fs_entry",
       [&](auto& d) {
         return json{{"source", victim(d)}, {"newName", "renamed"}};
       },
       item_not_found},
      {"rename_fs_entry",
       [](auto& d) {
         return json{{"source", (d / "spare.txt").string()},
                     {"newName", with_nul("victim.txt", "")}};
       },
       bad_chars},
      {"move_fs_entry",
       [&](auto& d) {
         return json{{"source", victim(d)}, {"destDir", (d / "dest").string()}};
       },
       Msg{"Source not found", "移動元が見つかりません"}},
      {"move_fs_entry",
       [&](auto& d) {
         return json{{"source", (d / "spare.txt").string()},
                     {"destDir", with_nul(d / "dest", "/x")}};
       },
       Msg{"Destination folder not found", "移動先フォルダが見つかりません"}},
      {"create_fs_dir",
       [&](auto& d) {
         return json{{"parent", victim(d)}, {"name", "n"}};
       },
       Msg{"Parent folder not found", "親フォルダが見つかりません"}},
      {"create_fs_dir",
       [](auto& d) {
         return json{{"parent", d.string()}, {"name", with_nul("new", "x")}};
       },
       bad_chars},
      {"get_dir_total_size",
       [&](auto& d) {
         return json{{"path", victim(d)}};
       },
       folder_not_found},
      {"list_browser_dir",
       [&](auto& d) {
         return json{{"path", victim(d)}};
       },
       folder_not_found},
      {"list_image_files",
       [&](auto& d) {
         return json{{"path", victim(d)}};
       },
       folder_not_found},
      {"list_audio_files",
       [&](auto& d) {
         return json{{"path", victim(d)}};
       },
       folder_not_found},
      {"extract_zip_archive",
       [](auto& d) {
         return json{{"path", with_nul(d / "pack.zip", ".zip")}};
       },
       Msg{"Not a ZIP file", "ZIP ファイルではありません"}},
      {"read_text_file",
       [](auto& d) {
         return json{{"path", with_nul(d / "victim.txt", ".txt")}};
       },
       text_not_found},
      {"write_text_file",
       [](auto& d) {
         return json{{"path", with_nul(d / "victim.txt", ".txt")},
                     {"contents", "overwritten"},
                     {"encoding", "utf-8"},
                     {"newline", "lf"}};
       },
       text_not_found},
      {"open_text_file",
       [](auto& d) {
         return json{{"path", with_nul(d / "victim.txt", ".txt")}};
       },
       text_not_found},
      {"read_sidecar_text",
       [](auto& d) {
         return json{{"path", with_nul(d / "victim.txt", ".srt")}};
       },
       Msg{"Couldn't read the text file", "テキストファイルを読めません"}},
      {"write_sidecar_text",
       [](auto& d) {
         return json{{"path", with_nul(d / "x.conf", ".srt")}, {"contents", "overwritten"}};
       },
       Msg{"Couldn't save the text file", "テキストファイルを保存できません"}},
      {"write_csv_file",
       [](auto& d) {
         return json{{"path", with_nul(d / "x.conf", ".csv")}, {"contents", "overwritten"}};
       },
       Msg{"Couldn't save the file: {}", "ファイルを保存できません: {}"}, true},
      {"open_temp_text_file",
       [](auto&) {
         return json{{"contents", "x"}, {"filename", with_nul("note", ".txt")}};
       },
       Msg{"Couldn't write the temporary file: {}", "一時ファイルを書けません: {}"}, true},
      {"read_cursor_png",
       [](auto& d) {
         return json{{"path", with_nul(d / "arrow.cur", ".cur")}};
       },
       Msg{"Cursor file not found", "カーソルファイルが見つかりません"}},
      {"allow_video",
       [](auto& d) {
         return json{{"path", with_nul(d / "clip.mp4", ".mp4")}};
       },
       Msg{"File not found", "ファイルが見つかりません"}},
      {"open_in_new_window",
       [](auto& d) {
         return json{{"path", with_nul(d / "clip.mp4", ".mp4")}};
       },
       Msg{"This format can't be opened. Choose a video, audio, or image file.",
           "この形式は開けません。動画・音声・画像ファイルを指定してください。"}},
      {"get_audio_peaks",
       [](auto& d) {
         return json{{"path", with_nul(d / "sound.wav", ".wav")}, {"peakCount", 8}};
       },
       kAudioFileNotFound},
      {"read_waveform_bytes",
       [](auto& d) {
         return json{{"path", with_nul(d / "sound.wav", ".wav")}, {"maxBytes", 64}};
       },
       kAudioFileNotFound},
      {"get_keyframes",
       [](auto& d) {
         return json{{"path", with_nul(d / "clip.mp4", ".mp4")}};
       },
       kKeyframeVideoNotFound},
      {"trim_video",
       [](auto& d) {
         return json{{"input", with_nul(d / "clip.mp4", ".mp4")},
                     {"output", (d / "out.mp4").string()},
                     {"start", 0.0},
                     {"end", 1.0}};
       },
       kTrimInputNotFound},
      {"trim_video",
       [](auto& d) {
         return json{{"input", (d / "clip.mp4").string()},
                     {"output", with_nul(d / "x.conf", ".mp4")},
                     {"start", 0.0},
                     {"end", 1.0}};
       },
       kTrimOutputNotCreated},
      {"prepare_playable_media",
       [](auto& d) {
         return json{{"path", with_nul(d / "clip.mp4", ".mp4")}};
       },
       media::kPlayableFileNotFound},
      {"get_video_thumbnail",
       [](auto& d) {
         return json{{"path", with_nul(d / "clip.mp4", ".mp4")}};
       },
       media::kThumbnailVideoNotFound},
      {"get_image_thumbnail",
       [](auto& d) {
         return json{{"path", with_nul(d / "pic.png", ".png")}};
       },
       media::kImageFileNotFound},
      {"get_folder_preview_image",
       [&](auto& d) {
         return json{{"path", victim(d)}};
       },
       std::nullopt},
      {"convert_image_file",
       [](auto& d) {
         return json{{"input", with_nul(d / "pic.png", ".png")},
                     {"output", (d / "out.png").string()},
                     {"format", "png"},
                     {"quality", 80}};
       },
       media::kSourceImageNotFound},
      {"convert_image_file",
       [](auto& d) {
         return json{{"input", (d / "pic.png").string()},
                     {"output", with_nul(d / "x.conf", ".png")},
                     {"format", "png"},
                     {"quality", 80}};
       },
       media::kInvalidImagePath},
      {"save_image_file",
       [](auto& d) {
         return json{{"path", with_nul(d / "x.conf", ".png")}, {"data", json::array({1, 2, 3})}};
       },
       media::kImageSaveFailed, true},
      {"live_engine_status",
       [](auto& d) {
         return json{{"root", with_nul(d / "engine", "/x")}};
       },
       kEngineNotSetUp},
      {"live_engine_install",
       [](auto& d) {
         return json{{"source", "import"}, {"root", with_nul(d / "engine", "/x")}};
       },
       Msg{"Couldn't find the Orrindel folder", "「Orrindel」のフォルダが見つかりません"}},
      {"translate_engine_warmup",
       [](auto& d) {
         return json{{"root", with_nul(d / "engine", "/x")}};
       },
       kEngineNotSetUp},
      {"live_translate_info",
       [](auto& d) {
         return json{{"root", with_nul(d / "engine", "/x")}};
       },
       kEngineNotSetUp},
      {"live_translate_start",
       [](auto& d) {
         return json{{"root", with_nul(d / "engine", "/x")}};
       },
       kEngineNotSetUp},
      {"translate_texts",
       [](auto& d) {
         return json{{"texts", {"Hi."}}, {"root", with_nul(d / "engine", "/x")}};
       },
       kEngineNotSetUp},
      {"translate_word",
       [](auto& d) {
         return json{{"text", "Hi"}, {"root", with_nul(d / "engine", "/x")}};
       },
       kEngineNotSetUp},
  };

  Harness h;
  const auto before = test::tree_snapshot(dir.path());
  std::set<std::string> covered;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    covered.insert(c.command);
    auto answer = h.invoke(c.command, c.args(dir.path()));
    if (c.refused) {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), c.with_cause ? localized(*c.refused, invalid_argument_text())
                                             : localized(*c.refused));
    } else {
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_TRUE(Harness::json_of(answer).is_null());
    }
    EXPECT_EQ(test::tree_snapshot(dir.path()), before);
  }

  // A command that gains a path argument must join the table above.
  for (const auto& spec : command_catalogue()) {
    if (!h.table.find(std::string(spec.name))) continue;
    for (const auto& arg : spec.args) {
      if (is_path_arg_key(arg.key) && spec.name != "start_transcript" &&
          spec.name != "start_image_upscale" && spec.name != "start_upscale") {
        EXPECT_TRUE(covered.count(std::string(spec.name))) << spec.name << " " << arg.key;
      }
    }
  }
}

TEST(NulPathArguments, DeleteThroughTheInvokeToolKeepsTheFolder) {
  TempDir dir;
  dir.write("victim/inner.txt", "inner");
  auto run = test::run_invoke_tool(
      {"delete_fs_entry", json{{"source", with_nul(dir / "victim", "/x")}}.dump()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "ERR " + localized(Msg{"Item not found", "対象が見つかりません"}) + "\n");
  EXPECT_EQ(test::read_file(dir / "victim/inner.txt"), "inner");
}

TEST(NulPathArguments, SaveLocationHeaderHoldingNulIsRefused) {
  TempDir dir;
  dir.write("x.conf", "setting=1");
  Harness h;
  const std::string header = (dir / "x.conf").string() + "%00.png";
  auto answer = h.invoke_bytes("save_image_bytes", Bytes{1, 2, 3}, {{"x-path", header}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(),
            localized(Msg{"No save location specified", "保存先が指定されていません"}));
  EXPECT_EQ(test::read_file(dir / "x.conf"), "setting=1");
}

TEST(NulPathArguments, CommandWithoutItsOwnRefusalGetsTheArgumentError) {
  TempDir dir;
  dir.write("clip.mp4", "x");
  Harness h;
  auto answer = h.invoke("start_transcript",
                         {{"input", with_nul(dir / "clip.mp4", ".mp4")}, {"language", "en"}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(),
            "invalid args `input` for command `start_transcript`: invalid value: text holding NUL, "
            "expected a path");
}

TEST(NulPathArguments, AnEngineSourceHoldingNulGetsTheArgumentError) {
  Harness h;
  auto answer = h.invoke("live_engine_install", {{"source", std::string("import\0x", 8)}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(),
            "invalid args `source` for command `live_engine_install`: invalid value: text holding "
            "NUL, expected a path");
}

TEST(NulPathArguments, UpscaleStartsGetTheArgumentErrorForEitherPath) {
  TempDir dir;
  dir.write("pic.png", "x");
  Harness h;
  for (const char* command : {"start_image_upscale", "start_upscale"}) {
    for (const char* key : {"input", "output"}) {
      json args{{"input", (dir / "pic.png").string()},
                {"output", (dir / "out.png").string()},
                {"model", "x4plus"},
                {"scale", 4}};
      args[key] = with_nul(dir / "pic.png", ".png");
      auto answer = h.invoke(command, args);
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), fmt::format("invalid args `{}` for command `{}`: "
                                            "invalid value: text holding NUL, expected a path",
                                            key, command));
      EXPECT_FALSE(h.states.upscale.running.load());
    }
  }
}

}  // namespace
}  // namespace mv
