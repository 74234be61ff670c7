// Long work that fails in the real application under X, in one launch: the reverse image search's
// upload, the video upscale and the AI resize (their engine download refused by a loopback
// address), the trim export and the format conversion (their outputs in a missing folder). Each
// ends its busy state and shows its failure where the user looks: in the dialog or overlay still
// open over the page, or on the page's status line when none is; what shows is not covered by
// anything (the element at its centre is itself or inside it). A button that cannot act yet says
// why when pressed.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "shell_gui/main_window_launch.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

// Adds nothing to the launch fixture; it only gives these tests a suite name of their own.
class FailuresInSightTest : public test::MainWindowLaunch {};

// Relies on the launch basics placed before it for $, s, until, key and status. Results are
// collected in r instead of stopping at the first failure, so one launch reports on each step. The
// helper answered counts the finished calls of a command before acting and waits for a higher
// count: prepare_upscale_runtime is used by both the upscale and the AI resize, so the resize must
// see the count go from 1 to 2 and can't be satisfied by the earlier call. Dialogs are closed
// between steps, since one left open could cover the next message.
const char* kFailuresInSightScript = R"(
  const v = $("#video");
  const img = $("#image-view");
  const answer = (path) => s.invoke("test.answer_save_dialog", {path, filter: 0, overwrite: false});
  // Shown, with a size, and the element at its centre is itself or inside it (hit-testable for
  // the probe: the status line lets the pointer through).
  const inSight = (el) => {
    if (el.hidden || el.closest("[hidden]") !== null) return false;
    const box = el.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) return false;
    const was = el.style.pointerEvents;
    el.style.pointerEvents = "auto";
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    el.style.pointerEvents = was;
    return hit !== null && el.contains(hit);
  };
  const sight = (el) => ({text: el.textContent, inSight: inSight(el)});
  const answers = async (name) =>
    (await s.invoke("test.call_log")).filter((c) => c.command === name && c.answeredAt !== null).length;
  // Runs `act`, then waits until `name` has answered once more.
  const answered = async (name, act) => {
    const before = await answers(name);
    act();
    return until(async () => (await answers(name)) > before);
  };
  const radio = (name, value) => {
    const r = $(`input[name='${name}'][value='${value}']`);
    r.checked = true;
    r.dispatchEvent(new Event("change", {bubbles: true}));
  };
  const seek = async (t) => {
    v.currentTime = t;
    await until(() => Math.abs(v.currentTime - t) < 1e-6 && !v.seeking);
  };
  const r = {ok: true};
  await until(() => document.documentElement.hasAttribute("data-started"));
  r.videoReady = await until(() => v.readyState >= 2 && !$("#image-search-button").disabled);

  // Image search: pressed without a selection it says why; the refused upload shows in the overlay.
  $("#image-search-button").click();
  const submit = $("#image-search-submit");
  const message = $("#image-search-message");
  submit.click();
  r.searchWhy = sight(message);
  r.searchLooksDisabled = submit.getAttribute("aria-disabled");
  const canvas = $("#image-search-canvas");
  const box = canvas.getBoundingClientRect();
  const at = (type, fx, fy) => canvas.dispatchEvent(new PointerEvent(type, {pointerId: 1, button: 0, buttons: 1,
    bubbles: true, clientX: box.left + box.width * fx, clientY: box.top + box.height * fy}));
  at("pointerdown", 0.2, 0.2); at("pointermove", 0.7, 0.7); at("pointerup", 0.7, 0.7);
  r.whyGoneOnDrag = message.hidden;
  r.uploadAnswered = await answered("upload_litterbox", () => submit.click());
  r.searchEnded = await until(() => submit.textContent === "この範囲を検索" && !submit.disabled);
  r.searchFailure = sight(message);
  r.searchPageStatus = status();
  r.searchStillOpen = !$("#image-search-overlay").hidden && submit.getAttribute("aria-disabled") === "false";
  key("Escape");

  // Video upscale: the engine download refused.
  await until(() => !$("#upscale-button").disabled);
  $("#upscale-button").click();
  r.upscaleOpen = await until(() => !$("#upscale-overlay").hidden);
  await answer("__MEDIA__/big.mp4");
  r.engineAnswered = await answered("prepare_upscale_runtime", () => $("#upscale-start").click());
  r.upscaleEnded = await until(() => !$("#upscale-start").disabled);
  r.upscaleFailure = sight($("#upscale-status"));
  $("#upscale-cancel").click();

  // Trim: the export into a missing folder fails; the trim button works again.
  v.pause();
  await seek(1.0);
  key("t");
  await until(() => status().startsWith("トリミング始点"));
  await seek(2.5);
  await answer("__MEDIA__/missing/cut.webm");
  r.trimAnswered = await answered("trim_video", () => key("t"));
  r.trimEnded = await until(() => !$("#trim-button").disabled);
  r.trimFailure = sight($("#status"));

  // The image: the AI resize's engine download refused, then a conversion into a missing folder.
  await s.emit("open-files", ["__MEDIA__/photo.png"]);
  r.imageShown = await until(() => img.complete && img.naturalWidth === 64);
  $("#image-resize-button").click();
  radio("image-resize-method", "ai");
  const save = $("#image-resize-save");
  r.aiAvailable = await until(() => $("#image-resize-result").textContent === "結果: 256 × 192px" && !save.disabled);
  await answer("__MEDIA__/big.png");
  r.resizeAnswered = await answered("prepare_upscale_runtime", () => save.click());
  r.resizeEnded = await until(() => save.textContent === "変更して保存" && !save.disabled);
  r.resizeFailure = sight($("#image-resize-status"));
  r.resizeBarHidden = $(".image-resize-progress-track").hidden;
  r.resizeStillOpen = !$("#image-resize-overlay").hidden;
  $("#image-resize-cancel").click();

  $("#image-convert-button").click();
  await answer("__MEDIA__/missing/photo.jpg");
  r.convertAnswered = await answered("convert_image_file", () => $("#image-convert-jpeg").click());
  r.convertEnded = await until(() => $("#image-convert-jpeg").textContent === "JPEGで保存" && !$("#image-convert-jpeg").disabled);
  r.convertFailure = sight($("#image-convert-status"));
  r.convertStillOpen = !$("#image-convert-overlay").hidden;
  return r;
)";

// The steps share one page and run in a fixed order: the video has to be open for the search, the
// upscale and the trim, and the image then replaces it for the resize and the conversion.
TEST_F(FailuresInSightTest, LongWorkFailuresEndTheBusyStateInSight) {
  const fs::path media = dir / "media";
  fs::create_directories(media);
  const std::string video = (media / "scene.webm").string();
  // Four seconds leave room for the trim marks at 1.0 and 2.5. At 10 frames a second, -g 10 puts a
  // keyframe at least once a second.
  ASSERT_TRUE(
      test::make_media({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=4", "-c:v",
                        "libvpx", "-deadline", "realtime", "-b:v", "100k", "-g", "10", video}));
  // The size matters to the script: it knows the image is shown when the natural width is 64, and
  // it expects the AI result at four times the size, 256 × 192.
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=1", "-frames:v", "1",
                                (media / "photo.png").string()}));
  std::string script = std::string(test::kLaunchBasics) + kFailuresInSightScript;
  // The JSON dump escapes the path for use in JavaScript. The placeholder already stands inside
  // quotes in the script, so the outer pair is cut off next: a path of 6 characters dumps to 8,
  // and the 6 from index 1 are kept.
  const std::string folder = json(media.string()).dump();
  const std::string quoted = folder.substr(1, folder.size() - 2);
  // Replaces the placeholder, 9 characters long, until none is left. Each search starts again from
  // the beginning, so the folder's own path must not contain the placeholder, or the loop would
  // not end.
  for (std::size_t at; (at = script.find("__MEDIA__")) != std::string::npos;) {
    script.replace(at, 9, quoted);
  }
  // Port 1 on loopback refuses: the upload and the engine download fail at once.
  json r = launch(script, {video}, "ja",
                  {"env", "MIRAVANE_TEST_CONNECT_TO=127.0.0.1:1",
                   std::string("MIRAVANE_TEST_VULKAN_LOADER=") + MIRAVANE_VULKAN_STANDIN_PATH,
                   "MIRAVANE_TEST_UPSCALE_ENGINE_URL=http://127.0.0.1:1/engine.zip"});
  EXPECT_TRUE(r.value("videoReady", false)) << r;
  // A search backwards from position 0 can match only at the start, so this is a prefix test. It
  // is used where the message goes on with details that the test leaves open.
  const auto starts = [&](const char* key, const std::string& text) {
    return r[key].value("text", "").rfind(text, 0) == 0;
  };

  // Text and visibility are compared together, so the right words behind another element would
  // fail too.
  EXPECT_EQ(r["searchWhy"],
            json({{"text", "検索したい範囲をドラッグで選択してください"}, {"inSight", true}}))
      << r;
  // The button is marked as disabled by its ARIA attribute only. A truly disabled button would
  // ignore the click, and the reason could not be shown.
  EXPECT_EQ(r.value("searchLooksDisabled", json()), "true") << r;
  // The drag has to clear the hint, because the upload failure is read from the same element
  // later.
  EXPECT_TRUE(r.value("whyGoneOnDrag", false)) << r;
  // Two separate facts: the command has answered, and the button has its caption back and can be
  // pressed. A view stuck in its busy state would pass the first and fail the second.
  EXPECT_TRUE(r.value("uploadAnswered", false) && r.value("searchEnded", false)) << r;
  EXPECT_TRUE(r["searchFailure"].value("inSight", false)) << r;
  EXPECT_TRUE(starts("searchFailure", "Litterbox へのアップロードに失敗しました")) << r;
  // The page's status line carries the same message as the overlay. The two defaults differ, so
  // values missing on both sides don't count as equal.
  EXPECT_EQ(r["searchFailure"].value("text", ""), r.value("searchPageStatus", "?")) << r;
  // Also needs the button to be no longer marked as disabled, so the selection is still there and
  // the search can be tried again.
  EXPECT_TRUE(r.value("searchStillOpen", false)) << r;

  EXPECT_TRUE(r.value("upscaleOpen", false)) << r;
  // The start button must be enabled again after the refused download, or the user could not retry
  // from the open dialog.
  EXPECT_TRUE(r.value("engineAnswered", false) && r.value("upscaleEnded", false)) << r;
  EXPECT_TRUE(r["upscaleFailure"].value("inSight", false)) << r;
  EXPECT_TRUE(starts("upscaleFailure", "ダウンロードに失敗しました: ")) << r;

  EXPECT_TRUE(r.value("trimAnswered", false) && r.value("trimEnded", false)) << r;
  // No dialog is open during the trim, so this failure is read from the page's own status line.
  // The missing folder gives a fixed text, which can be compared whole.
  EXPECT_EQ(r["trimFailure"], json({{"text", "出力先フォルダが見つかりません"}, {"inSight", true}}))
      << r;

  EXPECT_TRUE(r.value("imageShown", false)) << r;
  // Waits for the result size of the AI method and an enabled save button; a click before that
  // might not start the engine download at all.
  EXPECT_TRUE(r.value("aiAvailable", false)) << r;
  EXPECT_TRUE(r.value("resizeAnswered", false) && r.value("resizeEnded", false)) << r;
  EXPECT_TRUE(r["resizeFailure"].value("inSight", false)) << r;
  EXPECT_TRUE(starts("resizeFailure", "ダウンロードに失敗しました: ")) << r;
  // The progress bar must go away with the busy state, leaving the failure text alone in the
  // dialog.
  EXPECT_TRUE(r.value("resizeBarHidden", false)) << r;
  EXPECT_TRUE(r.value("resizeStillOpen", false)) << r;

  EXPECT_TRUE(r.value("convertAnswered", false) && r.value("convertEnded", false)) << r;
  // The conversion has its own wording for a missing folder, different from the trim's, and shows
  // it inside its dialog.
  EXPECT_EQ(r["convertFailure"],
            json({{"text", "保存先フォルダが見つかりません"}, {"inSight", true}}))
      << r;
  EXPECT_TRUE(r.value("convertStillOpen", false)) << r;
  // Both files were chosen in a folder that does exist, so their absence shows that the failed
  // upscale and resize left no output there.
  EXPECT_FALSE(fs::exists(media / "big.mp4"));
  EXPECT_FALSE(fs::exists(media / "big.png"));
}

}  // namespace
