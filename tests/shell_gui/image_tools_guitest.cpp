// The image viewer's tools in the real application under X: crop and save through the save
// dialog's preset answer, the dialog's extension rule, a cancelled dialog, conversion of a file
// opened by path, and the resize dialog's AI method run by the upscaling engine's stand-in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/process.h"
#include "shell_gui/main_window_launch.h"
#include "support/app_script.h"
#include "support/media_fixture.h"
#include "support/test_support.h"
#include "support/upscale_standin.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string kImageToolsPrelude = std::string(test::kLaunchBasics) + R"(
  const img = $("#image-view");
  // The address may carry a query after a save over a shown file.
  const shown = (name) => until(() => decodeURIComponent(img.currentSrc.replace(/\?.*$/, "")).endsWith(name) &&
      img.complete && img.naturalWidth > 0);
  // The status text that met `test`, taken in the same turn: the page may change it right after.
  const statusWhen = async (test) => {
    let text = "";
    return await until(() => test(text = status())) && text;
  };
  const answer = (path, filter) => s.invoke("test.answer_save_dialog", {path, filter, overwrite: false});
  const pointer = (type, target, fx, fy) => {
    const box = $("#image-crop-canvas").getBoundingClientRect();
    target.dispatchEvent(new PointerEvent(type, {pointerId: 1, button: 0, buttons: 1, bubbles: true,
      clientX: box.left + box.width * fx, clientY: box.top + box.height * fy}));
  };
  await until(() => document.documentElement.hasAttribute("data-started"));
)";

// Width and height of a PNG file from its header, or {0, 0}.
std::pair<int, int> png_size(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char h[24] = {};
  if (!in.read(reinterpret_cast<char*>(h), sizeof h) || h[1] != 'P' || h[2] != 'N') return {0, 0};
  auto be = [&](int at) {
    return (h[at] << 24) | (h[at + 1] << 16) | (h[at + 2] << 8) | h[at + 3];
  };
  return {be(16), be(20)};
}

// The colours of a picture at points given as fractions of its size, decoded by ffmpeg:
// "red", "blue", "clear" (mostly transparent) or "other".
std::vector<std::string> colours_at(const fs::path& file,
                                    const std::vector<std::pair<double, double>>& points) {
  const auto [w, h] = png_size(file);
  auto rgba = platform::run_captured(
      {"ffmpeg", "-v", "error", "-i", file.string(), "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
  std::vector<std::string> out;
  if (!rgba || w == 0 || rgba->out.size() < std::size_t(w) * h * 4) return out;
  for (const auto& [fx, fy] : points) {
    const auto* p = reinterpret_cast<const unsigned char*>(rgba->out.data()) +
                    (std::size_t(fy * h) * w + std::size_t(fx * w)) * 4;
    out.push_back(p[3] < 128                 ? "clear"
                  : p[0] > 128 && p[2] < 128 ? "red"
                  : p[2] > 128 && p[0] < 128 ? "blue"
                                             : "other");
  }
  return out;
}

// A 400 x 300 test picture at `file`; answers its path.
std::string picture(const fs::path& file) {
  EXPECT_TRUE(test::make_media(
      {"-f", "lavfi", "-i", "testsrc=size=400x300:rate=1", "-frames:v", "1", file.string()}));
  return file.string();
}

// A case of a launch that walks several: the file it opens, its script and the checks of its
// answer.
struct ToolCase {
  std::string name, file, script;
  std::function<void(const json&)> check;
};

bool is_jpeg(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char h[3] = {};
  return in.read(reinterpret_cast<char*>(h), 3) && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF;
}

class ImageToolsTest : public test::MainWindowLaunch {
 protected:
  void SetUp() override {
    MainWindowLaunch::SetUp();
    fs::create_directories(media);
  }

  json run(const std::string& script, const std::vector<std::string>& files = {}) {
    return launch(kImageToolsPrelude + script, files);
  }

  fs::path media = dir / "media";
};

// Save pressed on the suggested name of a JPEG's crop writes JPEG bytes under that name in the
// photo's folder (the dialog starts on the JPEG filter, so no second extension is added), and
// the conversion of the written file then suggests the same stem with ".webp". A square crop of
// that shown file saved over it shows the new picture, in the view, in the next tool, after a
// step to the other photo of the strip and back, and in the file browser's tiles, which showed
// the old one before.
// `media` is on the Desktop, so the file browser lists the pictures' folder.
void crop_of_a_jpeg(const fs::path& media, std::vector<ToolCase>& cases) {
  fs::create_directories(media);
  const std::string source = picture(media / "photo02.jpg");
  const std::string cropped = (media / "photo02_crop_400x300.jpg").string();
  cases.push_back(
      {"CropOfAJpegKeepsItsSuggestedName", source,
       R"(
    const r = {ok: true};
    const suggestions = async () => (await s.invoke("test.call_log"))
        .filter((c) => c.command === "dialog.save").map((c) => c.args.options.defaultPath);
    const size = () => [img.naturalWidth, img.naturalHeight];
    const stripItem = (name) => Array.from(document.querySelectorAll(".image-playlist-item"))
        .find((b) => b.dataset.path.endsWith("/" + name));
    r.loaded = await shown("photo02.jpg");
    $("#image-crop-button").click();
    await until(() => !$("#image-crop-overlay").hidden);
    await s.invoke("test.answer_save_dialog", {suggested: true});
    $("#image-crop-save").click();
    r.saved = await shown("photo02_crop_400x300.jpg");
    $("#image-convert-button").click();
    await until(() => !$("#image-convert-overlay").hidden);
    await s.invoke("test.answer_save_dialog", {path: null});
    $("#image-convert-webp").click();
    await until(() => status() === "保存をキャンセルしました");
    r.suggested = await suggestions();
    $("#image-convert-cancel").click();

    // The folder in tiles: the crop's thumbnail (its width over its height) and pixel size.
    const name = "photo02_crop_400x300.jpg";
    const fileItem = () => Array.from(document.querySelectorAll("#file-browser-list .file-browser-item"))
        .find((i) => i.querySelector(".file-browser-name").textContent === name);
    // Dressed once the thumbnail is drawn and the pixel size read ("…" until then).
    const dressed = () => {
      const thumb = fileItem()?.querySelector(".file-browser-thumb");
      const kind = fileItem()?.querySelector(".file-browser-kind").textContent ?? "…";
      return thumb && thumb.complete && thumb.naturalWidth > 0 && !kind.startsWith("…") &&
          [thumb.naturalWidth / thumb.naturalHeight, kind];
    };
    $("#media-back").click();
    $("#file-browser-view-tiles").click();
    r.listed = await until(dressed) && dressed();
    fileItem().click();
    await shown(name);

    $("#image-crop-button").click();
    await until(() => !$("#image-crop-overlay").hidden);
    $(".image-crop-ratio[data-ratio='1:1']").click();
    await s.invoke("test.answer_save_dialog", {path: )" +
           json(cropped).dump() + R"(, overwrite: true});
    $("#image-crop-save").click();
    await until(() => $("#image-crop-overlay").hidden && status().startsWith("保存しました"));
    r.overShown = await until(() => img.complete && img.naturalWidth === 300) && size();
    $("#image-crop-button").click();
    await until(() => !$("#image-crop-overlay").hidden);
    r.nextTool = $("#image-crop-size").textContent;
    $("#image-crop-cancel").click();
    await until(() => stripItem("photo02.jpg") && stripItem("photo02_crop_400x300.jpg"));
    stripItem("photo02.jpg").click();
    await shown("photo02.jpg");
    stripItem("photo02_crop_400x300.jpg").click();
    r.backShown = await shown("photo02_crop_400x300.jpg") && size();
    // Back in the folder: the square picture and its size.
    $("#media-back").click();
    r.relisted = await until(() => dressed() && dressed()[0] === 1) && dressed();
    return r;
  )",
       [=](const json& r) {
         const std::string folder = media.string();
         EXPECT_TRUE(r.value("loaded", false)) << r;
         EXPECT_TRUE(r.value("saved", false)) << r;
         EXPECT_EQ(r["suggested"], json({folder + "/photo02_crop_400x300.jpg",
                                         folder + "/photo02_crop_400x300.webp"}))
             << r;
         EXPECT_TRUE(is_jpeg(media / "photo02_crop_400x300.jpg"));
         EXPECT_FALSE(fs::exists(media / "photo02_crop_400x300.jpg.png"));
         EXPECT_EQ(r["overShown"], json({300, 300})) << r;
         EXPECT_NE(r.value("nextTool", "").find("元画像 300 × 300px"), std::string::npos) << r;
         EXPECT_EQ(r["backShown"], json({300, 300})) << r;
         ASSERT_TRUE(r["listed"].is_array()) << r;
         EXPECT_NEAR(r["listed"][0].get<double>(), 4.0 / 3, 0.02) << r;
         EXPECT_NE(r["listed"][1].get<std::string>().find("400×300"), std::string::npos) << r;
         ASSERT_TRUE(r["relisted"].is_array()) << r;
         EXPECT_NE(r["relisted"][1].get<std::string>().find("300×300"), std::string::npos) << r;
       }});
}

// A PNG opened by path converts to JPEG through the back end under "conv" -> conv.jpg. A
// square crop saved under "out" with the PNG filter gives out.png of 300 x 300, which is then
// shown; a dragged free selection saved as ".jpg" writes JPEG bytes; a cancelled dialog keeps
// the tool open with its message, and so does a declined overwrite; Escape closes it.
void crops_and_saves(const fs::path& media, std::vector<ToolCase>& cases) {
  fs::create_directories(media);
  const std::string source = picture(media / "photo.png");
  const std::string out = (media / "out").string();
  const std::string jpg = (media / "drag.jpg").string();
  const std::string conv = (media / "conv").string();
  cases.push_back(
      {"CropsAndSavesThroughTheSaveDialog", source,
       R"(
    const r = {ok: true};
    const logged = (await s.invoke("test.call_log")).length;
    r.loaded = await shown("photo.png");
    $("#image-convert-button").click();
    r.pngHidden = $("#image-convert-png").hidden && !$("#image-convert-jpeg").hidden;
    await answer()" +
           json(conv).dump() +
           R"(, 0);
    $("#image-convert-jpeg").click();
    r.converted = await shown("conv.jpg") && await until(() => status() !== "") && status();
    r.convertArgs = (await s.invoke("test.call_log")).slice(logged).filter((c) => c.command === "convert_image_file").map((c) => c.args);

    $("#image-crop-button").click();
    r.opened = await until(() => !$("#image-crop-overlay").hidden);
    $(".image-crop-ratio[data-ratio='1:1']").click();
    r.squareLine = $("#image-crop-size").textContent;
    await answer()" +
           json(out).dump() +
           R"(, 0);
    $("#image-crop-save").click();
    r.closed = await until(() => $("#image-crop-overlay").hidden);
    r.savedStatus = status();
    r.reopened = await shown("out.png");

    $(".image-crop-ratio[data-ratio='free']").click();
    $("#image-crop-button").click();
    await until(() => !$("#image-crop-overlay").hidden);
    const frame = $("#image-crop-frame");
    pointer("pointerdown", $("#image-crop-canvas"), 0.1, 0.1);
    pointer("pointermove", frame, 0.5, 0.4);
    pointer("pointerup", frame, 0.5, 0.4);
    r.dragLine = $("#image-crop-size").textContent;
    await answer()" +
           json(jpg).dump() +
           R"(, 1);
    $("#image-crop-save").click();
    r.jpegClosed = await until(() => $("#image-crop-overlay").hidden);
    await shown("drag.jpg");

    $("#image-crop-button").click();
    await until(() => !$("#image-crop-overlay").hidden);
    await answer(null, 0);
    $("#image-crop-save").click();
    r.canceledStatus = await until(() => status() === "保存をキャンセルしました") && status();
    r.stillOpen = !$("#image-crop-overlay").hidden;
    $("#status").textContent = "";
    await answer()" +
           json(out).dump() +
           R"(, 0);
    $("#image-crop-save").click();
    r.overwriteDeclined = await until(() => status() === "保存をキャンセルしました") && !$("#image-crop-overlay").hidden;
    key("Escape");
    r.escapeClosed = $("#image-crop-overlay").hidden;
    return r;
  )",
       [=](const json& r) {
         EXPECT_TRUE(r.value("loaded", false)) << r;
         EXPECT_TRUE(r.value("pngHidden", false)) << r;
         EXPECT_EQ(r.value("converted", json()), "保存しました: conv.jpg") << r;
         EXPECT_TRUE(is_jpeg(media / "conv.jpg"));
         ASSERT_EQ(r["convertArgs"].size(), 1u) << r;
         EXPECT_EQ(r["convertArgs"][0], json({{"input", source},
                                              {"output", conv + ".jpg"},
                                              {"format", "jpeg"},
                                              {"quality", 80}}))
             << r;
         EXPECT_TRUE(r.value("opened", false)) << r;
         EXPECT_NE(r.value("squareLine", "").find("横幅 300px × 縦幅 300px"), std::string::npos)
             << r;
         EXPECT_TRUE(r.value("closed", false)) << r;
         EXPECT_EQ(r.value("savedStatus", ""), "保存しました: out.png（300 × 300px）") << r;
         EXPECT_TRUE(r.value("reopened", false)) << r;
         EXPECT_EQ(png_size(media / "out.png"), std::make_pair(300, 300));
         EXPECT_FALSE(fs::exists(out));
         EXPECT_NE(r.value("dragLine", "").find("横幅 120px × 縦幅 90px"), std::string::npos) << r;
         EXPECT_TRUE(r.value("jpegClosed", false)) << r;
         EXPECT_TRUE(is_jpeg(jpg));
         EXPECT_EQ(r.value("canceledStatus", ""), "保存をキャンセルしました") << r;
         EXPECT_TRUE(r.value("stillOpen", false)) << r;
         EXPECT_TRUE(r.value("overwriteDeclined", false)) << r;
         EXPECT_EQ(png_size(media / "out.png"), std::make_pair(300, 300));
         EXPECT_TRUE(r.value("escapeClosed", false)) << r;
       }});
}

// With the stand-in engine served from a loopback ZIP and running slowly: choosing AI (x4plus)
// shows "結果: 256 × 192px"; saving under "big" installs the engine, shows the job's steps and
// climbing percentages in the dialog, closes it with "保存しました: big.png（256 × 192px）" and
// shows big.png, four times the source. A second run cancelled from the dialog once the engine
// reports progress: a refused cancel shows in the page's status line and stays in the dialog's
// while the engine's progress goes on; the next shows
// "AI拡大をキャンセルしています…", then the job's "キャンセルされました", keeps the dialog open
// and writes nothing.
TEST_F(ImageToolsTest, AiResizeRunsTheEngineAndCancels) {
  test::HttpFixture server;
  test::serve_standin_engine(server, dir.path());
  test::ScopedEnv env(test::standin_engine_env(
      server, {{"UPSCALE_STANDIN_MODE", "slow"}, {"UPSCALE_STANDIN_DELAY_MS", "300"}}));
  const std::string source = (media / "photo.png").string();
  ASSERT_TRUE(test::make_media(
      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=1", "-frames:v", "1", source}));
  const std::string big = (media / "big").string();
  const std::string canceled = (media / "canceled").string();
  json r = run(R"(
    const r = {ok: true};
    const save = $("#image-resize-save");
    const dialogStatus = $("#image-resize-status");
    const fill = $("#image-resize-progress-fill");
    const seen = [];
    new MutationObserver(() => {
      const step = [dialogStatus.textContent, parseFloat(fill.style.width) || 0];
      const last = seen[seen.length - 1];
      if (!last || last[0] !== step[0] || last[1] !== step[1]) seen.push(step);
    }).observe($("#image-resize-overlay"), {subtree: true, childList: true, characterData: true, attributes: true});
    const openAi = async () => {
      $("#image-resize-button").click();
      const radio = $("input[name='image-resize-method'][value='ai']");
      radio.checked = true;
      radio.dispatchEvent(new Event("change", {bubbles: true}));
      // The support check answers after the switch; the result line then shows the AI target.
      await until(() => $("#image-resize-result").textContent === "結果: 256 × 192px");
      return !save.disabled && dialogStatus.hidden && $("#image-resize-result").textContent;
    };
    r.loaded = await shown("photo.png");
    r.aiResult = await openAi();
    await answer()" +
                   json(big).dump() + R"(, 0);
    save.click();
    r.busy = await until(() => save.textContent === "保存中…" && save.disabled);
    // Opening the saved file clears the status line for a moment before the message comes back.
    r.saved = await statusWhen((text) => $("#image-resize-overlay").hidden && text.startsWith("保存しました"));
    r.steps = seen.splice(0);
    r.reopened = await shown("big.png") && [img.naturalWidth, img.naturalHeight];

    r.aiResultAgain = await openAi();
    await answer()" +
                   json(canceled).dump() + R"(, 0);
    save.click();
    r.engineRunning = await until(() => dialogStatus.textContent === "AIで拡大しています…");
    // A refused cancel is told in the page's status line behind the dialog and in the dialog.
    await s.invoke("test.fail_next", {command: "cancel_upscale", message: "取り消しを受け付けません"});
    $("#image-resize-cancel").click();
    r.refusedCancel = await until(() => status() === "取り消しを受け付けません") &&
        dialogStatus.textContent;
    const width = fill.style.width;
    await until(() => fill.style.width !== width);
    r.refusalKept = [dialogStatus.textContent, fill.style.width !== width];
    $("#image-resize-cancel").click();
    r.canceling = [dialogStatus.textContent, fill.style.width, save.disabled];
    r.canceled = await until(() => status() === "キャンセルされました" && save.textContent === "変更して保存");
    r.stillOpen = !$("#image-resize-overlay").hidden && !save.disabled;
    r.cancelSteps = seen.splice(0);
    return r;
  )",
               {source});
  EXPECT_TRUE(r.value("loaded", false)) << r;
  EXPECT_EQ(r.value("aiResult", json()), "結果: 256 × 192px") << r;
  EXPECT_TRUE(r.value("busy", false)) << r;
  EXPECT_EQ(r.value("saved", json()), "保存しました: big.png（256 × 192px）") << r;
  // The steps in order, and the engine's share as percentages climbing between them.
  std::vector<std::string> texts;
  std::vector<double> engine_percents;
  for (const auto& step : r["steps"]) {
    const auto text = step[0].get<std::string>();
    if (text.empty()) continue;
    if (texts.empty() || texts.back() != text) texts.push_back(text);
    if (text == "AIで拡大しています…") engine_percents.push_back(step[1].get<double>());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"準備中…", "画像を準備しています…",
                                             "AIで拡大しています…", "AI拡大が完了しました"}))
      << r;
  // Read from the engine's log at each poll: an empty log counts as 27 until its first line,
  // then the share climbs inside 10..95.
  EXPECT_GE(std::set<double>(engine_percents.begin(), engine_percents.end()).size(), 3u) << r;
  EXPECT_TRUE(std::all_of(engine_percents.begin(), engine_percents.end(), [](double p) {
    return p >= 10 && p <= 95;
  })) << r;
  EXPECT_TRUE(engine_percents.empty() ||
              std::is_sorted(engine_percents.begin() + 1, engine_percents.end()))
      << r;
  EXPECT_EQ(r.value("reopened", json()), json({256, 192})) << r;
  EXPECT_EQ(png_size(media / "big.png"), std::make_pair(256, 192));
  EXPECT_FALSE(fs::exists(media / "big.upscale.log"));
  EXPECT_EQ(server.request_count("/engine.zip"), 1u);

  EXPECT_EQ(r.value("aiResultAgain", json()), "結果: 256 × 192px") << r;
  EXPECT_TRUE(r.value("engineRunning", false)) << r;
  EXPECT_EQ(r.value("refusedCancel", json()), "取り消しを受け付けません") << r;
  EXPECT_EQ(r["refusalKept"], json({"取り消しを受け付けません", true})) << r;
  EXPECT_EQ(r["canceling"], json({"AI拡大をキャンセルしています…", "0%", true})) << r;
  EXPECT_TRUE(r.value("canceled", false)) << r;
  EXPECT_TRUE(r.value("stillOpen", false)) << r;
  ASSERT_FALSE(r["cancelSteps"].empty()) << r;
  EXPECT_EQ(r["cancelSteps"].back(), json({"キャンセルされました", 0})) << r;
  EXPECT_FALSE(fs::exists(media / "canceled.png"));
  EXPECT_FALSE(fs::exists(media / "canceled"));
}

// On a machine with no GPU device the AI method says why in the dialog, and "Resize and save" is
// disabled and drawn so: neither a real click nor Enter starts anything; the normal method
// enables it again. The dialog keeps its top through the switch, and the AI choices keep clear
// of the note under them. A real click on the rotate, quality or tolerance slider leaves it the
// focus, so the right arrow steps it.
TEST_F(ImageToolsTest, AiResizeWithoutAGpuCannotBeSaved) {
  test::HttpFixture server;
  test::ScopedEnv env(test::standin_engine_env(server, {{"VULKAN_STANDIN_DEVICES", "0"}}));
  const std::string source = (media / "photo.png").string();
  ASSERT_TRUE(test::make_media(
      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=1", "-frames:v", "1", source}));
  json r = run(R"(
    const r = {ok: true};
    const save = $("#image-resize-save");
    const dialogStatus = $("#image-resize-status");
    const choose = (value) => {
      const radio = $(`input[name='image-resize-method'][value='${value}']`);
      radio.checked = true;
      radio.dispatchEvent(new Event("change", {bubbles: true}));
    };
    const look = () => getComputedStyle(save).color + "|" + getComputedStyle(save).opacity;
    const top = () => $("#image-resize-overlay .image-convert-panel").getBoundingClientRect().top;
    r.loaded = await shown("photo.png");
    $("#image-resize-button").click();
    await until(() => !save.disabled);
    const enabledLook = look();
    const normalTop = top();
    choose("ai");
    r.told = await until(() => !dialogStatus.hidden && dialogStatus.textContent !== "") &&
        dialogStatus.textContent;
    r.moved = top() - normalTop;
    r.noteGap = $(".image-resize-ai-hint").getBoundingClientRect().top -
        $("#image-resize-ai-model-fieldset").getBoundingClientRect().bottom;
    r.disabled = save.disabled;
    r.looksDisabled = look() !== enabledLook;
    r.pressed = await pressOn(save);
    $("#image-resize-cancel").focus();
    key("Enter");
    await sleep(300);
    r.nothingStarted = save.textContent === "変更して保存" && !$("#image-resize-overlay").hidden &&
        dialogStatus.textContent === r.told;
    choose("normal");
    r.normalAgain = !save.disabled && look() === enabledLook;
    $("#image-resize-cancel").click();

    // Heard on the way down (a tool's own handler may stop them); the page's focus release after
    // a click runs on a zero timer.
    const heard = (type) => new Promise((res) =>
        window.addEventListener(type, () => setTimeout(res, 0), {capture: true, once: true}));
    const pressRight = async () => {
      const seen = heard("keydown");
      await s.invoke("test.press_key", {key: "Right"});
      await seen;
    };
    r.sliders = {};
    for (const [opener, overlay, slider, cancel] of [
      ["#image-rotate-button", "#image-rotate-overlay", "#image-rotate-angle", "#image-rotate-cancel"],
      ["#image-convert-button", "#image-convert-overlay", "#image-convert-quality", "#image-convert-cancel"],
      ["#image-transparent-button", "#image-transparent-overlay", "#image-transparent-tolerance", "#image-transparent-cancel"],
    ]) {
      $(opener).click();
      await until(() => !$(overlay).hidden);
      const input = $(slider);
      await clickOn(input);
      const pressed = Number(input.value);
      await pressRight();
      r.sliders[slider] = [document.activeElement === input, Number(input.value) - pressed];
      $(cancel).click();
    }
    return r;
  )",
               {source});
  EXPECT_TRUE(r.value("loaded", false)) << r;
  EXPECT_NE(r.value("told", json()), json(false)) << r;
  EXPECT_TRUE(r.value("disabled", false)) << r;
  EXPECT_TRUE(r.value("looksDisabled", false)) << r;
  EXPECT_TRUE(r.value("pressed", false)) << r;
  EXPECT_TRUE(r.value("nothingStarted", false)) << r;
  EXPECT_TRUE(r.value("normalAgain", false)) << r;
  EXPECT_EQ(server.request_count("/engine.zip"), 0u);
  EXPECT_EQ(r.value("moved", -1.0), 0.0) << r;
  EXPECT_GE(r.value("noteGap", 0.0), 6.0) << r;
  for (const char* slider :
       {"#image-rotate-angle", "#image-convert-quality", "#image-transparent-tolerance"}) {
    EXPECT_EQ(r["sliders"].value(slider, json()), json({true, 1})) << slider << " " << r;
  }
}

// The folder's image strip: names that share a long start stay apart (the cut falls in the
// middle, the end with its extension shows, the whole name is the title), and once the strip
// has scrolled no thumbnail lies under the back button.
void image_strip(const fs::path& media, std::vector<ToolCase>& cases) {
  fs::create_directories(media);
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    names.push_back("photo02_crop_1000x750_" + std::to_string(10 + i) + ".png");
    ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=1", "-frames:v",
                                  "1", (media / names.back()).string()}));
  }
  cases.push_back(
      {"TheImageStripKeepsNameEndsAndClearsTheBackButton", (media / names[0]).string(), R"(
    const r = {ok: true};
    const items = () => [...document.querySelectorAll(".image-playlist-item")];
    r.loaded = await shown(")" + names[0] + R"(") && await until(() => items().length === 12);
    r.names = items().map((item) => {
      const name = item.querySelector(".image-playlist-name");
      const tail = item.querySelector(".image-playlist-name-tail");
      const box = name.getBoundingClientRect(), end = tail.getBoundingClientRect();
      return [name.title, tail.textContent, end.right <= box.right + 0.5 && end.left >= box.left];
    });
    const last = items()[11];
    last.scrollIntoView({block: "end"});
    await sleep(100);
    const back = $("#media-back").getBoundingClientRect();
    r.backShown = back.width > 0;
    const under = [];
    for (const fx of [0.25, 0.5, 0.75]) {
      for (const fy of [0.25, 0.5, 0.75]) {
        const hits = document.elementsFromPoint(back.left + back.width * fx, back.top + back.height * fy);
        if (hits.some((e) => e.closest(".image-playlist-item"))) under.push([fx, fy]);
      }
    }
    r.underBack = under;
    return r;
  )",
       [=](const json& r) {
         EXPECT_TRUE(r.value("loaded", false)) << r;
         ASSERT_EQ(r["names"].size(), names.size()) << r;
         for (std::size_t i = 0; i < names.size(); ++i) {
           EXPECT_EQ(r["names"][i], json({names[i], names[i].substr(names[i].size() - 10), true}))
               << r;
         }
         EXPECT_TRUE(r.value("backShown", false)) << r;
         EXPECT_EQ(r["underBack"], json::array()) << r;
       }});
}

// One sitting in a folder of three pictures, by mouse and keys: the step buttons and the arrow
// keys walk the folder and past both its ends; a normal resize to 200 px wide saves small.png at
// 200 x 150, the whole picture scaled (its blue corner a quarter wide); two turns to the right
// and one to the left with a left-right flip save turned.png with the blue corner, top left in
// the source, at the bottom right; a colour picked transparent and undone stays, one picked
// after it does not, in the saved clear.png, and with the tolerance moved to 20 neither does a
// near blue 40 below it, while a blue 85 below it stays.
void step_resize_turn_and_clear(const fs::path& media, std::vector<ToolCase>& cases) {
  fs::create_directories(media);
  const std::string first = (media / "a.png").string();
  ASSERT_TRUE(
      test::make_media({"-f", "lavfi", "-i", "color=c=red:s=400x300", "-frames:v", "1", "-vf",
                        "drawbox=x=0:y=0:w=100:h=100:color=blue:t=fill,"
                        "drawbox=x=200:y=0:w=100:h=100:color=0x0000D7:t=fill,"
                        "drawbox=x=200:y=200:w=100:h=100:color=0x0000AA:t=fill",
                        first}));
  picture(media / "b.png");
  picture(media / "c.png");
  const auto out = [&](const char* name) { return json((media / name).string()).dump(); };
  cases.push_back(
      {"StepResizeTurnAndClearInOneSitting", first, R"(
    const r = {ok: true};
    const said = statusSaid();
    const saved = (text) => until(() => said.includes(text));
    const press = (k) => s.invoke("test.press_key", {key: k});
    r.loaded = await shown("a.png");
    r.steps = [];
    for (const [how, name] of [["next", "b.png"], ["Right", "c.png"], ["Right", "a.png"], ["prev", "c.png"],
                               ["Left", "b.png"], ["prev", "a.png"]]) {
      if (how === "next" || how === "prev") await clickOn($(`#image-${how}-button`));
      else await press(how);
      r.steps.push(await shown(name));
    }

    $("#image-resize-button").click();
    const resizeSave = $("#image-resize-save");
    await until(() => !$("#image-resize-overlay").hidden && !resizeSave.disabled);
    const px = $("#image-resize-px");
    px.value = "200";
    px.dispatchEvent(new Event("input", {bubbles: true}));
    await answer()" + out("small") + R"(, 0);
    await clickOn(resizeSave);
    r.resized = await saved("保存しました: small.png（200 × 150px）") && await shown("small.png");

    $("#image-rotate-button").click();
    await until(() => !$("#image-rotate-overlay").hidden);
    r.angles = [];
    for (const turn of ["right", "right", "left"]) {
      await clickOn($(`#image-rotate-${turn}`));
      r.angles.push($("#image-rotate-angle").value);
    }
    await clickOn($("#image-rotate-flip-h"));
    r.flipPressed = $("#image-rotate-flip-h").getAttribute("aria-pressed");
    await answer()" + out("turned") + R"(, 0);
    await clickOn($("#image-rotate-save"));
    r.turned = await saved("保存しました: turned.png（150 × 200px）") && await shown("turned.png");

    $("#image-transparent-button").click();
    await until(() => !$("#image-transparent-overlay").hidden);
    const canvas = $("#image-transparent-canvas"), undo = $("#image-transparent-undo");
    const at = (fx, fy) => (b) => [b.left + b.width * fx, b.top + b.height * fy];
    r.picked = await pressOn(canvas, at(0.2, 0.2)) && await until(() => !undo.disabled);
    await clickOn(undo);
    r.undone = await until(() => undo.disabled);
    r.pickedAgain = await pressOn(canvas, at(0.9, 0.9)) && await until(() => !undo.disabled);
    const tolerance = $("#image-transparent-tolerance");
    tolerance.value = "20";
    tolerance.dispatchEvent(new Event("input", {bubbles: true}));
    await answer()" + out("clear") + R"(, 0);
    await clickOn($("#image-transparent-save"));
    r.cleared = await saved("保存しました: clear.png") && await shown("clear.png");
    return r;
  )",
       [=](const json& r) {
         EXPECT_TRUE(r.value("loaded", false)) << r;
         EXPECT_EQ(r["steps"], json({true, true, true, true, true, true})) << r;
         EXPECT_TRUE(r.value("resized", false)) << r;
         EXPECT_EQ(png_size(media / "small.png"), std::make_pair(200, 150));
         EXPECT_EQ(colours_at(media / "small.png", {{0.1, 0.1}, {0.4, 0.4}, {0.9, 0.9}}),
                   std::vector<std::string>({"blue", "red", "red"}));
         EXPECT_EQ(r["angles"], json({"90", "180", "90"})) << r;
         EXPECT_EQ(r.value("flipPressed", ""), "true") << r;
         EXPECT_TRUE(r.value("turned", false)) << r;
         const std::vector<std::pair<double, double>> corners = {
             {0.1, 0.1}, {0.9, 0.1}, {0.1, 0.9}, {0.9, 0.9}};
         EXPECT_EQ(colours_at(media / "turned.png", corners),
                   std::vector<std::string>({"red", "red", "red", "blue"}));
         EXPECT_EQ(png_size(media / "turned.png"), std::make_pair(150, 200));
         EXPECT_TRUE(r.value("picked", false)) << r;
         EXPECT_TRUE(r.value("undone", false)) << r;
         EXPECT_TRUE(r.value("pickedAgain", false)) << r;
         EXPECT_TRUE(r.value("cleared", false)) << r;
         // The near blue lies at (0.83, 0.38) once turned, the farther one at
         // (0.17, 0.38).
         EXPECT_EQ(
             colours_at(media / "clear.png", {{0.1, 0.1}, {0.9, 0.9}, {0.83, 0.38}, {0.17, 0.38}}),
             std::vector<std::string>({"red", "clear", "clear", "blue"}));
       }});
}

// Zooming in enlarges the picture drawn, not only its label: a press of the zoom button grows it
// 1.25 times about its middle, so a point just right of the red picture turns red; the reset
// brings it back.
void zoom_in_and_back(const fs::path& media, std::vector<ToolCase>& cases) {
  fs::create_directories(media);
  const std::string file = (media / "red.png").string();
  ASSERT_TRUE(
      test::make_media({"-f", "lavfi", "-i", "color=c=red:s=160x120", "-frames:v", "1", file}));
  cases.push_back({"ZoomEnlargesThePictureDrawn", file, R"(
    const r = {ok: true};
    r.loaded = await shown("red.png");
    const fitted = img.getBoundingClientRect();
    const beside = [Math.round(fitted.right + 8), Math.round(fitted.top + fitted.height / 2)];
    const redBeside = async () => {
      const [hex] = await s.invoke("test.snapshot_pixels", {points: [beside]});
      const [red, green, blue] = [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16));
      return red > 200 && green < 60 && blue < 60;
    };
    const grown = () => img.getBoundingClientRect().width / fitted.width;
    r.redBefore = await redBeside();
    r.pressed = await clickOn($("#image-zoom-in-button"));
    r.label = $("#image-zoom-label").textContent;
    r.grown = await until(() => Math.abs(grown() - 1.25) < 0.01) || grown();
    r.redAfter = await until(redBeside);
    r.reset = await clickOn($("#image-zoom-reset-button"));
    r.back = await until(() => Math.abs(grown() - 1) < 0.01) && await until(async () => !(await redBeside()));
    // Two quick presses are two steps, though they come as a double-click.
    const [x, y] = middle($("#image-zoom-in-button").getBoundingClientRect());
    await s.invoke("test.click_at", {x, y});
    await s.invoke("test.click_at", {x, y});
    r.twice = await until(() => $("#image-zoom-label").textContent === "156%") || $("#image-zoom-label").textContent;
    return r;
  )",
                   [](const json& r) {
                     EXPECT_TRUE(r.value("loaded", false)) << r;
                     EXPECT_FALSE(r.value("redBefore", true)) << r;
                     EXPECT_TRUE(r.value("pressed", false)) << r;
                     EXPECT_EQ(r.value("label", ""), "125%") << r;
                     EXPECT_EQ(r["grown"], true) << r;
                     EXPECT_TRUE(r.value("redAfter", false)) << r;
                     EXPECT_TRUE(r.value("reset", false)) << r;
                     EXPECT_TRUE(r.value("back", false)) << r;
                     EXPECT_EQ(r["twice"], true) << r;
                   }});
}

// A frame of a playing video is readable: the S key saves it under "shot" with the PNG filter as
// shot.png at the video's own size, and playback goes on.
void screenshot_of_a_playing_video(const fs::path& media, std::vector<ToolCase>& cases) {
  fs::create_directories(media);
  const std::string clip = (media / "clip.webm").string();
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=6",
                                "-c:v", "libvpx", "-deadline", "realtime", "-b:v", "50k", clip}));
  const std::string shot = (media / "shot").string();
  cases.push_back({"ScreenshotOfAPlayingVideo", clip,
                   R"(
    const r = {ok: true};
    const v = $("#video");
    r.playing = await until(() => !v.paused && v.currentTime > 0 && v.readyState >= 2);
    // A save message an earlier file left is no answer here.
    $("#status").textContent = "";
    await answer()" + json(shot).dump() +
                       R"(, 0);
    key("s");
    r.saved = await until(() => status().startsWith("保存しました")) && status();
    r.stillPlaying = !v.paused;
    return r;
  )",
                   [=](const json& r) {
                     EXPECT_TRUE(r.value("playing", false)) << r;
                     EXPECT_EQ(r.value("saved", json()), "保存しました: shot.png") << r;
                     EXPECT_TRUE(r.value("stillPlaying", false)) << r;
                     EXPECT_EQ(png_size(media / "shot.png"), std::make_pair(160, 120));
                   }});
}

// One start on the first case's file, with HOME in the test's folder; each later case opens its
// own, from a folder of its own, by a drop on the window, with the status line cleared of what
// the case before said.
TEST_F(ImageToolsTest, CropsTheStripStepsAndAScreenshotFromOneStart) {
  const fs::path home = dir / "home";
  std::vector<ToolCase> cases;
  crop_of_a_jpeg(home / "Desktop", cases);
  crops_and_saves(media / "crops", cases);
  image_strip(media / "strip", cases);
  step_resize_turn_and_clear(media / "steps", cases);
  zoom_in_and_back(media / "zoom", cases);
  screenshot_of_a_playing_video(media / "video", cases);
  if (HasFatalFailure()) return;
  std::vector<test::LaunchCase> scripts;
  for (const auto& c : cases) {
    const std::string drop =
        "$(\"#status\").textContent = \"\";\n"
        "await s.invoke(\"test.drop_paths\", {paths: [" +
        json(c.file).dump() + "]});\n";
    scripts.push_back({c.name, (scripts.empty() ? "" : drop) + c.script});
  }
  json r =
      launch(kImageToolsPrelude + test::cases_in_one_launch(scripts), {cases.front().file}, "ja",
             {"env", "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string()});
  for (const auto& c : cases) test::expect_case(r, c.name, c.check);
}

}  // namespace
