// Videos show their picture in the real window, whatever decoders the web view's media framework
// holds: an AV1 video as it is, and where the framework lacks the video's decoder an encoded copy
// (odd dimensions included); a copy that still shows no picture says why while its sound plays.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "shell_gui/main_window_launch.h"
#include "support/media_fixture.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

// `shows(colour)` holds once the pixel at the centre of the video element, as the window draws it,
// is that solid colour; `copies(path)` lists the playable copies asked for that path.
constexpr const char* kPictureSteps = R"(
  await until(() => document.documentElement.hasAttribute("data-started"));
  const v = $("#video");
  const open = (path) => s.emit("open-files", [path]);
  const shows = (colour) => async () => {
    const b = v.getBoundingClientRect();
    if (v.videoWidth === 0 || b.width < 4 || v.currentTime === 0) return false;
    const [hex] = await s.invoke("test.snapshot_pixels", {points: [[Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)]]});
    const [r, g, bl] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
    return colour === "red" ? r > 180 && g < 80 && bl < 80 : bl > 180 && r < 80 && g < 80;
  };
  const copies = async (path) => (await s.invoke("test.call_log"))
      .filter((c) => c.command === "prepare_playable_media" && c.args.path === path);
)";

class VideoPictureTest : public test::MainWindowLaunch {
 protected:
  void SetUp() override {
    MainWindowLaunch::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    fs::create_directories(media);
    // Solid red, then blue: a picture, not a black or empty frame.
    av1 =
        clip("clip.mp4", "red", "160x120", {"-c:v", "libaom-av1", "-cpu-used", "8", "-c:a", "aac"});
    odd = clip("odd.mpg", "blue", "320x240",
               {"-vf", "scale=853:480", "-c:v", "mpeg2video", "-c:a", "mp2"});
  }

  std::string clip(const std::string& name, const std::string& colour, const std::string& size,
                   const std::vector<std::string>& codecs) {
    const std::string out = (media / name).string();
    std::vector<std::string> args = {
        "-f",       "lavfi", "-i", "color=" + colour + ":size=" + size + ":rate=10:d=20",
        "-f",       "lavfi", "-i", "sine=d=20",
        "-shortest"};
    args.insert(args.end(), codecs.begin(), codecs.end());
    args.push_back(out);
    EXPECT_TRUE(test::make_media(args)) << name;
    return out;
  }

  // Runs the steps with the web view's and the app's decoders ranked as `ranks` says
  // (GStreamer's "name:rank,…"; rank 0 leaves a decoder unused).
  json run(const std::string& steps, const std::string& ranks = "") {
    std::vector<std::string> launcher;
    if (!ranks.empty()) launcher = {"env", "GST_PLUGIN_FEATURE_RANK=" + ranks};
    return launch(std::string(test::kLaunchBasics) + kPictureSteps + steps, {}, "ja", launcher);
  }

  fs::path media = dir / "media";
  std::string av1;
  std::string odd;
};

// The desktop's codecs decode AV1 as it is: its picture shows with no copy made.
TEST_F(VideoPictureTest, AnAv1VideoShowsItsPicture) {
  json r = run(R"(
    await open()" +
               json(av1).dump() + R"();
    const red = await until(shows("red"));
    return {ok: true, red, copies: (await copies()" +
               json(av1).dump() + R"()).length};
  )");
  EXPECT_TRUE(r.value("red", false)) << r;
  EXPECT_EQ(r.value("copies", -1), 0) << r;
}

// A picture whose size the web view reports late (held back here, as a busy machine delays it)
// shows the video as it is: 1.5 s after the metadata, with no copy made and no word of one; once
// its copy has begun, the copy is cancelled and the original plays on.
TEST_F(VideoPictureTest, APictureThatComesLateShowsTheVideoAsItIs) {
  const std::string after = (media / "after.mp4").string();
  fs::copy_file(av1, after);
  json r = run("const late = " + json(av1).dump() + ", after = " + json(after).dump() + ";\n" + R"(
    const out = {ok: true};
    const said = statusSaid();
    const CONVERTING = "この形式はそのままでは再生できない";
    const calls = async (name) => (await s.invoke("test.call_log")).filter((c) => c.command === name);
    // The element reads no picture size until `release`, which reports it as the web view does
    // when it comes late.
    const holdSize = () => {
      Object.defineProperty(v, "videoWidth", {configurable: true, get: () => 0});
      return () => { delete v.videoWidth; v.dispatchEvent(new Event("resize")); };
    };
    const shown = (path) => decodeURIComponent(v.currentSrc).endsWith(path);

    let release = holdSize();
    await open(late);
    out.metadata = await until(() => shown(late) && v.readyState >= 1);
    await sleep(1500);
    release();
    out.lateShows = await until(shows("red"));
    // Well past the time the page gives a picture to come.
    out.playedOn = await until(() => v.currentTime > 6);
    out.lateCopies = (await copies(late)).length;
    out.lateSaid = said.filter((t) => t.includes(CONVERTING));
    out.lateSrc = shown(late);

    release = holdSize();
    const cancelsBefore = (await calls("prepare_playable_media_cancel")).length;
    let released = false;
    new MutationObserver(() => {
      if (!released && status().includes(CONVERTING)) { released = true; release(); }
    }).observe($("#status"), {childList: true, characterData: true, subtree: true});
    await open(after);
    out.copyBegun = await until(() => released);
    out.cancels = await until(async () => (await calls("prepare_playable_media_cancel")).length > cancelsBefore);
    out.answered = await until(async () => (await copies(after)).every((c) => c.answeredAt !== null));
    out.afterShows = await until(shows("red"));
    out.afterPlays = await until(() => !v.paused && v.currentTime > 1);
    out.afterCopies = (await copies(after)).length;
    out.afterSrc = shown(after);
    out.afterStatus = status();
    return out;
  )");
  EXPECT_TRUE(r.value("metadata", false)) << r;
  EXPECT_TRUE(r.value("lateShows", false)) << r;
  EXPECT_TRUE(r.value("playedOn", false)) << r;
  EXPECT_EQ(r.value("lateCopies", -1), 0) << r;
  EXPECT_EQ(r["lateSaid"], json::array()) << r;
  EXPECT_TRUE(r.value("lateSrc", false)) << r;
  EXPECT_TRUE(r.value("copyBegun", false)) << r;
  EXPECT_TRUE(r.value("cancels", false)) << r;
  EXPECT_TRUE(r.value("answered", false)) << r;
  EXPECT_TRUE(r.value("afterShows", false)) << r;
  EXPECT_TRUE(r.value("afterPlays", false)) << r;
  EXPECT_EQ(r.value("afterCopies", -1), 1) << r;
  EXPECT_TRUE(r.value("afterSrc", false)) << r;
  EXPECT_EQ(r.value("afterStatus", "?"), "") << r;
}

// Without decoders for AV1 and MPEG-2, each plays through one encoded copy: the AV1 stream is not
// merely re-packaged, and the 853x480 picture is encoded at even dimensions.
TEST_F(VideoPictureTest, VideosTheWebViewCannotDecodeShowAnEncodedCopy) {
  json r = run(R"(
    const out = {ok: true};
    for (const [name, path, colour] of [["av1", )" +
                   json(av1).dump() + R"(, "red"], ["odd", )" + json(odd).dump() + R"(, "blue"]]) {
      const before = v.currentSrc;
      await open(path);
      const answered = async () => (await copies(path)).some((c) => c.answeredAt !== null);
      out[name + "Answered"] = await until(answered);
      out[name + "FromCopy"] = await until(() => v.currentSrc !== before && decodeURIComponent(v.currentSrc).includes("/playable/"));
      out[name + "Shows"] = await until(shows(colour));
      out[name + "Copies"] = (await copies(path)).length;
      out[name + "Status"] = status();
    }
    return out;
  )",
               "av1dec:0,avdec_mpeg2video:0,avdec_mpegvideo:0,mpeg2dec:0");
  for (const char* name : {"av1", "odd"}) {
    const std::string n = name;
    EXPECT_TRUE(r.value(n + "Answered", false)) << r;
    EXPECT_EQ(r.value(n + "Copies", -1), 1) << r;
    EXPECT_TRUE(r.value(n + "Shows", false)) << r;
    EXPECT_TRUE(r.value(n + "FromCopy", false)) << r;
    EXPECT_EQ(r.value(n + "Status", "?"), "") << r;
  }
}

// With no decoder for the copy's H.264 either, the sound plays and the status line says why the
// picture can't show; no second copy is asked for.
TEST_F(VideoPictureTest, ACopyWithoutAPictureSaysWhy) {
  json r = run(R"(
    await open()" + json(av1).dump() +
                   R"();
    const told = await until(() => status().includes("デコーダー"));
    const playing = await until(() => !v.paused && v.currentTime > 1);
    return {ok: true, told, playing, status: status(), width: v.videoWidth,
            copies: (await copies()" +
                   json(av1).dump() + R"()).length};
  )",
               "av1dec:0,avdec_h264:0,openh264dec:0");
  EXPECT_TRUE(r.value("told", false)) << r;
  EXPECT_EQ(
      r.value("status", ""),
      "この動画の映像は表示できません。映像の形式に合うデコーダーがこのシステムにありません。")
      << r;
  EXPECT_TRUE(r.value("playing", false)) << r;
  EXPECT_EQ(r.value("width", -1), 0) << r;
  EXPECT_EQ(r.value("copies", -1), 1) << r;
}

}  // namespace
