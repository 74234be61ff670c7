// The video tools in the real application under X: the key-frame trim exported by stream copy
// through the save dialog's preset answer, the reverse image search's upload and opened address,
// the upscale dialogs' refusal when the GPU runtime cannot be loaded, and the video upscale
// dialog run to its end and cancelled with the engine's stand-in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/process.h"
#include "shell_gui/main_window_launch.h"
#include "support/app_script.h"
#include "support/http_fixture.h"
#include "support/media_fixture.h"
#include "support/test_support.h"
#include "support/upscale_standin.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string kVideoToolsPrelude = std::string(test::kLaunchBasics) + R"(
  const v = $("#video");
  const answer = (path, filter) => s.invoke("test.answer_save_dialog", {path, filter, overwrite: false});
  const calls = async (name) => (await s.invoke("test.call_log")).filter((c) => c.command === name).map((c) => c.args);
  const seek = async (t) => {
    v.currentTime = t;
    await until(() => Math.abs(v.currentTime - t) < 1e-6 && !v.seeking);
  };
  const ready = () => until(() => v.readyState >= 1 && v.duration > 0 && !$("#trim-button").disabled);
  await until(() => document.documentElement.hasAttribute("data-started"));
)";

// The decoded first video frame's checksum, from `args` up to the input.
std::string first_frame_md5(std::vector<std::string> args) {
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  for (const char* a : {"-frames:v", "1", "-f", "framemd5", "-"}) argv.emplace_back(a);
  auto run = platform::run_captured(argv);
  if (!run || !run->status.success()) return "";
  std::istringstream lines(run->out);
  std::string line, last;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] != '#') last = line;
  }
  return last.substr(last.rfind(',') + 1);
}

std::pair<int, int> png_size_in(const std::string& bytes) {
  const auto at = bytes.find("\x89PNG");
  if (at == std::string::npos || bytes.size() < at + 24) return {0, 0};
  auto be = [&](std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[at + i + k]); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
  };
  return {be(16), be(20)};
}

class VideoToolsTest : public test::MainWindowLaunch {
 protected:
  void SetUp() override {
    MainWindowLaunch::SetUp();
    fs::create_directories(media);
  }

  json run(const std::string& script, const std::vector<std::string>& files) {
    return launch(kVideoToolsPrelude + script, files);
  }

  // 8 s at 29.97 fps with a key frame every 60 frames: 0, 2.002, 4.004, 6.006, off the 0.1 grid.
  // Encoded once and copied to each name asked for.
  std::string clip(const std::string& name) {
    const fs::path master = dir / "clip-master.webm";
    if (!fs::exists(master)) {
      EXPECT_TRUE(
          test::make_media({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30000/1001:duration=8",
                            "-c:v", "libvpx", "-deadline", "realtime", "-b:v", "200k", "-g", "60",
                            "-keyint_min", "60", "-auto-alt-ref", "0", master.string()}));
    }
    fs::copy_file(master, media / name);
    return (media / name).string();
  }

  // 1 s of 64x48 at 3 fps with an Opus tone: small enough for the stand-in engine.
  std::string small_clip(const std::string& name) {
    std::string out = (media / name).string();
    EXPECT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=3:duration=1", "-f",
                                  "lavfi", "-i", "sine=frequency=440:duration=1", "-c:v", "libvpx",
                                  "-deadline", "realtime", "-c:a", "libopus", out}));
    return out;
  }

  fs::path media = dir / "media";
};

// Width, height and codecs of a video as ffprobe reports them ("?" when it can't).
std::string video_shape(const fs::path& file) {
  auto run = platform::run_captured({"ffprobe", "-v", "error", "-show_entries",
                                     "stream=codec_name,width,height", "-of", "csv=p=0",
                                     "file:" + file.string()});
  if (!run || !run->status.success()) return "?";
  std::string out = run->out;
  for (char& c : out) c = c == '\n' ? ' ' : c;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Texts the upscale dialog's status line shows, in order, with their progress widths.
const std::string kWatchUpscaleDialog = R"(
  const dialogStatus = $("#upscale-status");
  const fill = $("#upscale-progress-fill");
  const seen = [];
  new MutationObserver(() => {
    const step = [dialogStatus.textContent, parseFloat(fill.style.width) || 0];
    const last = seen[seen.length - 1];
    if (!last || last[0] !== step[0] || last[1] !== step[1]) seen.push(step);
  }).observe($("#upscale-overlay"), {subtree: true, childList: true, characterData: true, attributes: true});
  const openDialog = async () => {
    await until(() => v.readyState >= 1 && !$("#upscale-button").disabled);
    $("#upscale-button").click();
    return until(() => !$("#upscale-overlay").hidden);
  };
)";

// The first word of each status text the dialog showed, runs folded ("フレームを抽出しています…
// (3)" counts as "フレームを抽出しています…").
std::vector<std::string> dialog_texts(const json& seen) {
  std::vector<std::string> texts;
  for (const auto& step : seen) {
    std::string text = step[0].get<std::string>();
    text = text.substr(0, text.find(" ("));
    if (text.empty()) continue;
    if (texts.empty() || texts.back() != text) texts.push_back(text);
  }
  return texts;
}

// What the cases after the first begin with: the home screen, and a way to open their file.
const std::string kVideoToolsFromHome = std::string(test::kFromHomeScreen) + R"(
  const shown = (path) => s.emit("open-files", [path]).then(() => until(() => decodeURIComponent(v.currentSrc).endsWith(path)));
)";

// T at 3.0 s sets the start on the key frame 2.002 (shown as 0:02, seeking there); T at 3.2 s
// sets the end 4.0 and opens the save dialog. A cancelled dialog keeps both pins; the next T opens
// it again, and "cut" with the first filter writes cut.webm cut at the key frame's own time, so
// its first frame is the source's frame at 2.002 s. The range is gone after the export. An end
// on the start's own key frame asks for a later one; with the start on the last key frame there
// is none, and the refusal says so.
constexpr const char* kTrims = R"(
    const r = {ok: true};
    r.ready = await ready();
    v.pause();
    await seek(3.0);
    key("t");
    r.startStatus = await until(() => status().startsWith("トリミング始点")) && status();
    r.startAt = v.currentTime;
    r.startPins = [...document.querySelectorAll(".trim-pin")].map((p) => p.dataset.label);
    r.hasStart = $("#trim-button").classList.contains("has-start");
    await seek(3.2);
    await answer(null, 0);
    key("t");
    r.canceled = await until(() => status() === "保存をキャンセルしました");
    r.keptPins = document.querySelectorAll(".trim-pin").length;
    r.active = $("#trim-button").classList.contains("is-active") && $("#trim-button").getAttribute("aria-label");
    r.bandShown = !$("#trim-range").hidden;
    await answer(files.cut, 0);
    key("t");
    r.saved = await until(() => status().startsWith("保存しました")) && status();
    r.pinsAfter = document.querySelectorAll(".trim-pin").length;
    r.refusals = [];
    for (const [from, to] of [[5.0, 4.0], [7.0, 7.5]]) {
      await seek(from);
      key("t");
      await until(() => status().startsWith("トリミング始点"));
      await seek(to);
      $("#status").textContent = "";
      key("t");
      r.refusals.push(await until(() => status() !== "") && status());
      $(".trim-pin").dispatchEvent(new MouseEvent("contextmenu", {bubbles: true, cancelable: true}));
      await until(() => status() === "トリミング範囲を解除しました");
    }
    r.keyframeCalls = (await calls("get_keyframes")).length;
    r.trim = await calls("trim_video");
    return r;
)";

// The key frames are fetched once per file: a press on a second file waits for that file's fetch
// even after the first file's fetch, held until then, has ended (an ffprobe on PATH holds each
// "held-" file until the page drops its gate). The trim's and the screenshot's save dialogs open
// in the video's folder: the trim suggests held-b_trim.webm there, and Save on the screenshot's
// suggestion writes held-b_0-05.png beside the video.
constexpr const char* kOneKeyFrameFetch = R"(
    const r = {ok: true};
    const {gates, second} = files;
    const log = async () => (await s.invoke("test.call_log")).filter((c) => c.command === "get_keyframes");
    const fetches = async (name) => (await log()).filter((c) => c.args.path.endsWith(name));
    const open = (name) => s.invoke("write_csv_file", {path: gates + "/open-" + name + ".csv", contents: ""});
    const savesBefore = (await calls("dialog.save")).length;
    await shown(files.first);
    r.readyA = await ready();
    v.pause();
    key("t");
    await until(async () => (await fetches("held-a.webm")).length === 1);
    await s.emit("open-files", [second]);
    r.readyB = await until(() => decodeURIComponent(v.currentSrc).endsWith("held-b.webm")) && await ready();
    v.pause();
    key("t");
    await until(async () => (await fetches("held-b.webm")).length === 1);
    await open("a");
    await until(async () => (await fetches("held-a.webm")).every((c) => c.answeredAt !== null));
    await answer(null, 0);
    key("t");
    // A second fetch would be asked for at once; two seconds leave it time to show.
    for (let i = 0; i < 40 && (await fetches("held-b.webm")).length === 1; i++) await sleep(50);
    r.fetchesWhileHeld = (await fetches("held-b.webm")).length;
    await open("b");
    r.exported = await until(() => status() === "保存をキャンセルしました");
    r.fetches = (await fetches("held-b.webm")).length;
    await seek(5.0);
    await s.invoke("test.answer_save_dialog", {suggested: true});
    key("s");
    r.shot = await until(() => status().startsWith("保存しました")) && status();
    r.suggested = (await calls("dialog.save")).slice(savesBefore).map((a) => a.options.defaultPath);
    return r;
)";

// A dragged selection is uploaded as PNG of its own size under search_<ms>.png, and the recorder
// standing in for the browser gets the search page with the link percent-encoded in "url"; a
// 3-pixel-wide drag leaves the submit button marked disabled. Escape during a second, slow upload
// closes the overlay at once and the page still opens when the upload ends.
constexpr const char* kImageSearch = R"(
    const r = {ok: true};
    const opensBefore = (await calls("open_external_url")).length;
    await shown(files.scene);
    r.ready = await until(() => v.readyState >= 2 && !$("#image-search-button").disabled);
    r.playing = await until(() => !v.paused && v.currentTime > 0.5);
    $("#image-search-button").click();
    r.open = !$("#image-search-overlay").hidden && document.body.classList.contains("is-image-searching");
    r.paused = v.paused;
    const canvas = $("#image-search-canvas");
    r.canvasSize = [canvas.width, canvas.height];
    const drag = (x0, y0, x1, y1) => {
      const box = canvas.getBoundingClientRect();
      const at = (type, fx, fy) => canvas.dispatchEvent(new PointerEvent(type, {pointerId: 1, button: 0, buttons: 1,
        bubbles: true, clientX: box.left + box.width * fx, clientY: box.top + box.height * fy}));
      at("pointerdown", x0, y0); at("pointermove", x1, y1); at("pointerup", x1, y1);
    };
    drag(0.5, 0.1, 0.5 + 3 / 160, 0.9);
    r.thinDisabled = $("#image-search-submit").getAttribute("aria-disabled") === "true" && $("#image-search-selection").hidden;
    drag(0.75, 0.75, 0.25, 0.25);
    r.selectionShown = !$("#image-search-selection").hidden && $("#image-search-submit").getAttribute("aria-disabled") === "false";
    $("#image-search-submit").click();
    r.uploading = await until(() => $("#image-search-submit").textContent === "アップロード中…");
    r.done = await until(() => status() === "画像検索をブラウザで開きました");
    r.closed = $("#image-search-overlay").hidden && !document.body.classList.contains("is-image-searching");

    $("#image-search-button").click();
    drag(0.1, 0.1, 0.6, 0.6);
    $("#image-search-submit").click();
    await until(() => $("#image-search-submit").textContent === "アップロード中…");
    key("Escape");
    r.escapeClosed = $("#image-search-overlay").hidden;
    r.secondDone = await until(() => status() === "画像検索をブラウザで開きました");
    r.opens = (await calls("open_external_url")).slice(opensBefore).map((a) => a.url);
    return r;
)";

// One start, with the trimmed video as its argument, an ffprobe on PATH that holds the "held-"
// files, a loopback upload host and a recorder for the browser, walks the trim, the key-frame
// fetches and the image search; the later cases start from the home screen.
TEST_F(VideoToolsTest, TrimKeyFramesAndImageSearchFromOneStart) {
  const std::string source = clip("lesson.webm");
  const std::string cut = (media / "cut").string();
  const std::string first = clip("held-a.webm");
  const std::string second = clip("held-b.webm");
  const std::string scene = clip("scene.webm");
  const fs::path gates = dir / "gates";
  fs::create_directories(gates);
  // An ffprobe on PATH that holds each probe of a "held-" file until the page drops its gate.
  std::string hold;
  for (const std::string id : {"a", "b"}) {
    hold += "    *held-" + id + "*) while [ ! -e " + gates.string() + "/open-" + id +
            ".csv ]; do sleep 0.05; done ;;\n";
  }
  dir.write("bin/ffprobe",
            "#!/bin/sh\nfor a in \"$@\"; do\n  case \"$a\" in\n" + hold +
                "  esac\ndone\nexec /usr/bin/ffprobe \"$@\"\n",
            true);
  const std::string path = (dir / "bin").string() + ":" + std::getenv("PATH");

  test::HttpFixture server;
  const std::string link = "https://files.example/ab c.png?x=1&y=2";
  server.serve("/resources/internals/api.php",
               test::FixtureResponse::trickle(link, 4, std::chrono::milliseconds(60)));
  const fs::path opened = dir / "opened.txt";
  const fs::path recorder = dir.write("recorder.sh", R"(#!/bin/sh
printf '%s\n' "$1" >> ')" + opened.string() + "'\n");
  fs::permissions(recorder, fs::perms::owner_all);
  test::ScopedEnv env({{"MIRAVANE_TEST_OPENER", recorder.string()},
                       {"MIRAVANE_TEST_CONNECT_TO", "127.0.0.1:" + std::to_string(server.port())}});

  const json files = {{"lesson", source},        {"cut", cut},
                      {"first", first},          {"second", second},
                      {"gates", gates.string()}, {"scene", scene}};
  auto from_home = [](const char* script) { return std::string(kVideoToolsFromHome) + script; };
  json r = launch(
      kVideoToolsPrelude + "const files = " + files.dump() + ";\n" +
          test::cases_in_one_launch({
              {"TrimsAtKeyFramesByStreamCopy", kTrims},
              {"OneKeyFrameFetchPerFileAndDialogsInTheVideosFolder", from_home(kOneKeyFrameFetch)},
              {"ImageSearchUploadsTheSelectionAndOpensTheSearchPage", from_home(kImageSearch)},
          }),
      {source}, "ja", {"env", "PATH=" + path});

  test::expect_case(r, "TrimsAtKeyFramesByStreamCopy", [&](const json& c) {
    EXPECT_TRUE(c.value("ready", false)) << c;
    EXPECT_EQ(c.value("startStatus", json()),
              "トリミング始点（キーフレーム）: 0:02。終点で再度押してください")
        << c;
    EXPECT_DOUBLE_EQ(c.value("startAt", 0.0), 2.0) << c;
    EXPECT_EQ(c["startPins"], json({"始"})) << c;
    EXPECT_TRUE(c.value("hasStart", false)) << c;
    EXPECT_TRUE(c.value("canceled", false)) << c;
    EXPECT_EQ(c.value("keptPins", 0), 2) << c;
    EXPECT_EQ(c.value("active", json()), "トリミングを書き出し") << c;
    EXPECT_TRUE(c.value("bandShown", false)) << c;
    EXPECT_EQ(c.value("saved", json()), "保存しました: cut.webm") << c;
    EXPECT_EQ(c.value("pinsAfter", -1), 0) << c;
    EXPECT_EQ(c["refusals"], json({"始点より後のキーフレームを終点にしてください",
                                   "この動画には始点より後にキーフレームがありません"}))
        << c;
    EXPECT_EQ(c.value("keyframeCalls", 0), 1) << c;
    ASSERT_EQ(c["trim"].size(), 1u) << c;
    EXPECT_EQ(
        c["trim"][0],
        json({{"input", source}, {"output", cut + ".webm"}, {"start", 2.002}, {"end", 4.004}}))
        << c;
    const std::string want = first_frame_md5({"-ss", "2.002", "-i", source});
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(first_frame_md5({"-i", cut + ".webm"}), want);
  });

  test::expect_case(r, "OneKeyFrameFetchPerFileAndDialogsInTheVideosFolder", [&](const json& c) {
    const std::string folder = media.string();
    EXPECT_TRUE(c.value("readyA", false)) << c;
    EXPECT_TRUE(c.value("readyB", false)) << c;
    EXPECT_EQ(c.value("fetchesWhileHeld", 0), 1) << c;
    EXPECT_TRUE(c.value("exported", false)) << c;
    EXPECT_EQ(c.value("fetches", 0), 1) << c;
    EXPECT_EQ(c.value("shot", json()), "保存しました: held-b_0-05.png") << c;
    EXPECT_EQ(c["suggested"], json({folder + "/held-b_trim.webm", folder + "/held-b_0-05.png"}))
        << c;
    EXPECT_TRUE(fs::exists(media / "held-b_0-05.png"));
  });

  test::expect_case(r, "ImageSearchUploadsTheSelectionAndOpensTheSearchPage", [&](const json& c) {
    EXPECT_TRUE(c.value("ready", false)) << c;
    EXPECT_TRUE(c.value("open", false)) << c;
    EXPECT_TRUE(c.value("playing", false)) << c;
    EXPECT_TRUE(c.value("paused", false)) << c;
    EXPECT_EQ(c["canvasSize"], json({160, 120})) << c;
    EXPECT_TRUE(c.value("thinDisabled", false)) << c;
    EXPECT_TRUE(c.value("selectionShown", false)) << c;
    EXPECT_TRUE(c.value("uploading", false)) << c;
    EXPECT_TRUE(c.value("done", false)) << c;
    EXPECT_TRUE(c.value("closed", false)) << c;
    EXPECT_TRUE(c.value("escapeClosed", false)) << c;
    EXPECT_TRUE(c.value("secondDone", false)) << c;

    const auto uploads = server.requests();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(png_size_in(uploads[0].body), std::make_pair(80, 60));
    EXPECT_EQ(png_size_in(uploads[1].body), std::make_pair(80, 60));
    const auto name_at = uploads[0].body.find("filename=\"search_");
    ASSERT_NE(name_at, std::string::npos) << uploads[0].body.substr(0, 400);
    const std::string expected =
        "https://lens.google.com/"
        "uploadbyurl?url=https%3A%2F%2Ffiles.example%2Fab%20c.png%3Fx%3D1%26y%3D2";
    EXPECT_EQ(c["opens"], json({expected, expected})) << c;
    std::ifstream in(opened);
    std::string first_line, second_line;
    std::getline(in, first_line);
    std::getline(in, second_line);
    EXPECT_EQ(first_line, expected);
    EXPECT_EQ(second_line, expected);
  });
}

// Without a loadable GPU runtime: choosing the AI method shows the back end's message in the
// dialog, "結果: —" and a disabled save button; the normal method enables saving again. On a
// video the upscale button opens no dialog and shows the same message in the page status.
TEST_F(VideoToolsTest, UpscaleRefusesWithoutTheGpuRuntime) {
  test::ScopedEnv env("MIRAVANE_TEST_VULKAN_LOADER", (dir / "missing-libvulkan.so").string());
  const std::string picture = (media / "photo.png").string();
  ASSERT_TRUE(test::make_media(
      {"-f", "lavfi", "-i", "testsrc=size=400x300:rate=1", "-frames:v", "1", picture}));
  const std::string video = clip("movie.webm");
  json r = run(R"(
    const r = {ok: true};
    const img = $("#image-view");
    r.loaded = await until(() => img.complete && img.naturalWidth === 400);
    $("#image-resize-button").click();
    r.opened = !$("#image-resize-overlay").hidden;
    const method = (m) => {
      const radio = $(`input[name='image-resize-method'][value='${m}']`);
      radio.checked = true;
      radio.dispatchEvent(new Event("change", {bubbles: true}));
    };
    method("ai");
    r.aiStatus = await until(() => !$("#image-resize-status").hidden) && $("#image-resize-status").textContent;
    r.aiResult = $("#image-resize-result").textContent;
    r.aiSaveDisabled = $("#image-resize-save").disabled;
    r.scaleHidden = $("#image-resize-ai-scale-fieldset").hidden;
    method("normal");
    r.normalResult = $("#image-resize-result").textContent;
    r.normalSaveEnabled = !$("#image-resize-save").disabled;
    r.statusHidden = $("#image-resize-status").hidden;
    key("Escape");

    await s.emit("open-files", [)" +
                   json(video).dump() + R"(]);
    r.videoReady = await until(() => v.readyState >= 1 && !$("#upscale-button").disabled);
    $("#status").textContent = "";
    $("#upscale-button").click();
    r.upscaleStatus = await until(() => status() !== "") && status();
    r.dialogClosed = $("#upscale-overlay").hidden;
    return r;
  )",
               {picture});
  EXPECT_TRUE(r.value("loaded", false)) << r;
  EXPECT_TRUE(r.value("opened", false)) << r;
  EXPECT_NE(r.value("aiStatus", json()).dump().find("高画質化には Vulkan が必要"),
            std::string::npos)
      << r;
  EXPECT_EQ(r.value("aiResult", ""), "結果: —") << r;
  EXPECT_TRUE(r.value("aiSaveDisabled", false)) << r;
  EXPECT_TRUE(r.value("scaleHidden", false)) << r;
  EXPECT_EQ(r.value("normalResult", ""), "結果: 400 × 300px") << r;
  EXPECT_TRUE(r.value("normalSaveEnabled", false)) << r;
  EXPECT_TRUE(r.value("statusHidden", false)) << r;
  EXPECT_TRUE(r.value("videoReady", false)) << r;
  EXPECT_NE(r.value("upscaleStatus", json()).dump().find("高画質化には Vulkan が必要"),
            std::string::npos)
      << r;
  EXPECT_TRUE(r.value("dialogClosed", false)) << r;
}

// With the stand-in engine served from a loopback ZIP: starting at x2 with the output answered
// as "big" installs the engine, shows each step of the job in the dialog with a climbing bar,
// closes the dialog and shows the completion dialog with its duration and finishing time;
// big.mp4 is the clip at twice its size with its sound.
TEST_F(VideoToolsTest, UpscaleDialogRunsTheJobToItsCompletion) {
  test::HttpFixture server;
  test::serve_standin_engine(server, dir.path());
  test::ScopedEnv env(test::standin_engine_env(server));
  const std::string source = small_clip("clip.webm");
  json r = run(kWatchUpscaleDialog + R"(
    const r = {ok: true};
    r.opened = await openDialog();
    await answer()" +
                   json((media / "big").string()).dump() + R"(, 0);
    $("#upscale-start").click();
    r.finished = await until(() => !$("#upscale-done-overlay").hidden);
    r.dialogClosed = $("#upscale-overlay").hidden;
    r.duration = $("#upscale-done-duration").textContent;
    r.finishedAt = $("#upscale-done-finished-at").textContent;
    r.steps = seen;
    r.starts = (await calls("start_upscale"));
    return r;
  )",
               {source});
  EXPECT_TRUE(r.value("opened", false)) << r;
  EXPECT_TRUE(r.value("finished", false)) << r;
  EXPECT_TRUE(r.value("dialogClosed", false)) << r;
  EXPECT_EQ(r.value("duration", "").rfind("所要時間: ", 0), 0u) << r;
  EXPECT_EQ(r.value("finishedAt", "").rfind("終了時刻: ", 0), 0u) << r;
  ASSERT_EQ(r["starts"].size(), 1u) << r;
  EXPECT_EQ(r["starts"][0], json({{"input", source},
                                  {"output", (media / "big.mp4").string()},
                                  {"model", "animevideov3"},
                                  {"scale", 2}}))
      << r;
  // Each step in order (the download's own texts come between the two "準備中…"), the bar
  // climbing from the extraction on; the closed dialog is reset for the next run.
  std::vector<std::string> job_steps;
  for (const auto& t : dialog_texts(r["steps"])) {
    if (t == "準備中…" || t == "フレームを抽出しています…" || t == "超解像処理中…" ||
        t == "動画を結合しています…") {
      if (job_steps.empty() || job_steps.back() != t) job_steps.push_back(t);
    }
  }
  EXPECT_EQ(job_steps, (std::vector<std::string>{"準備中…", "フレームを抽出しています…",
                                                 "超解像処理中…", "動画を結合しています…"}))
      << r;
  std::vector<double> widths;
  bool extracting = false;
  for (const auto& step : r["steps"]) {
    extracting = extracting || step[0].get<std::string>().rfind("フレームを抽出", 0) == 0;
    if (extracting && step[0] != "モデルと倍率を選んで開始してください") {
      widths.push_back(step[1].get<double>());
    }
  }
  EXPECT_TRUE(std::is_sorted(widths.begin(), widths.end())) << r;
  EXPECT_EQ(widths.empty() ? 0 : widths.back(), 95) << r;
  EXPECT_EQ(r["steps"].back(), json({"モデルと倍率を選んで開始してください", 0})) << r;
  EXPECT_EQ(video_shape(media / "big.mp4"), "h264,128,96 opus") << r;
  EXPECT_EQ(server.request_count("/engine.zip"), 1u);
}

// A cancel while the stand-in engine hangs: the dialog shows "キャンセルしています…" with an empty
// bar, then the job's "キャンセルされました" in the dialog and the page status; the dialog stays
// open with its start button enabled, no completion dialog opens and no output is written.
TEST_F(VideoToolsTest, UpscaleDialogCancelEndsTheJob) {
  test::HttpFixture server;
  test::serve_standin_engine(server, dir.path());
  test::ScopedEnv env(test::standin_engine_env(server, {{"UPSCALE_STANDIN_MODE", "hang"}}));
  const std::string source = small_clip("clip.webm");
  json r = run(kWatchUpscaleDialog + R"(
    const r = {ok: true};
    r.opened = await openDialog();
    await answer()" +
                   json((media / "big").string()).dump() + R"(, 0);
    $("#upscale-start").click();
    r.engineRunning = await until(() => dialogStatus.textContent.startsWith("超解像処理中…"));
    $("#upscale-cancel").click();
    r.canceling = [dialogStatus.textContent, fill.style.width, $("#upscale-start").disabled];
    r.canceled = await until(() => dialogStatus.textContent === "キャンセルされました" && !$("#upscale-start").disabled);
    r.pageStatus = status();
    r.stillOpen = !$("#upscale-overlay").hidden;
    r.noCompletion = $("#upscale-done-overlay").hidden;
    r.last = seen[seen.length - 1];
    return r;
  )",
               {source});
  EXPECT_TRUE(r.value("opened", false)) << r;
  EXPECT_TRUE(r.value("engineRunning", false)) << r;
  EXPECT_EQ(r["canceling"], json({"キャンセルしています…", "0%", true})) << r;
  EXPECT_TRUE(r.value("canceled", false)) << r;
  EXPECT_EQ(r.value("pageStatus", ""), "キャンセルされました") << r;
  EXPECT_TRUE(r.value("stillOpen", false)) << r;
  EXPECT_TRUE(r.value("noCompletion", false)) << r;
  EXPECT_EQ(r["last"], json({"キャンセルされました", 0})) << r;
  EXPECT_FALSE(fs::exists(media / "big.mp4"));
}

}  // namespace
