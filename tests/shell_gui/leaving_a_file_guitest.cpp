// Opening, leaving and opening again in the main window, with real clicks where things are drawn,
// in Japanese and in English: what belonged to the file left goes with it (the sentence panel,
// a refusal on the status line), the clicks of the double-click that opened a file reach nothing
// after it (the next click on a place, the picture's zoom), and a refused correction keeps what
// was typed in sight, with the editor's buttons whole, at the window's default and minimum size.
// The main window's engine set-up and the live window name the chosen engine folder's own reason
// for refusing it; subtitle files that are not UTF-8 say how they were read.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "shell_gui/main_window_launch.h"
#include "support/engine_fixture.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

// Drives the main window through seven page scripts in one launch per language, then checks the
// JSON each answers and the files left on disk. The fixture fills a home folder with media, text
// and subtitle files; run() puts the shared page helpers held here in front of the case scripts
// and launches the application on that folder. The cases share one window and one set of files, so
// each goes back to the file list before it ends, and those that resize the window set it back to
// 1280 by 860. A case that leaves another state behind changes what the following ones meet.
constexpr const char* kSteps = R"(
  await until(() => document.documentElement.hasAttribute("data-started"));
  const $$ = (q) => Array.from(document.querySelectorAll(q));
  const v = $("#video");
  const shown = (el) => el !== null && !el.hidden && el.closest("[hidden]") === null && el.getClientRects().length > 0;
  const item = (name) => $$("#file-browser-list .file-browser-item").find((i) => i.querySelector(".file-browser-name").textContent === name);
  const atHome = () => !document.body.classList.contains("has-media") && shown($("#file-browser-list"));
  const doubleClick = async (el) => {
    await holdsStill(el);
    const [x, y] = middle(el.getBoundingClientRect());
    await s.invoke("test.click_at", {x, y});
    await sleep(80);
    await s.invoke("test.click_at", {x, y});
  };
  // Whether `el` is what a click at its middle reaches.
  const onTop = (el) => {
    const [x, y] = middle(el.getBoundingClientRect());
    const hit = document.elementFromPoint(x, y);
    return hit !== null && el.contains(hit);
  };
  // Whether `test` holds within `ms` (an outcome that a fault keeps from ever coming).
  const within = async (ms, test) => {
    for (const end = performance.now() + ms; performance.now() < end; await sleep(20)) if (await test()) return true;
    return false;
  };
  const SIZES = [["default", 1280, 860], ["minimum", 760, 480]];
  const resize = async (w, h) => {
    await s.invoke("window.set_size", {width: w, height: h, logical: true});
    return until(() => innerWidth === w && innerHeight === h);
  };
  // The ← of the view shown (the text editor has its own).
  const back = async () => (await clickOn($(shown($("#text-stage")) ? "#text-stage-back" : "#media-back"))) && until(atHome);
  // The sentence panel, shown by the toolbar's button unless it stayed shown from before.
  const showPanel = async () => {
    await sleep(300);
    if (!shown($("#video-study-panel")) && !(await clickOn($("#transcript-button")))) return false;
    return until(() => shown($("#video-study-panel")) && $$(".audio-transcript-row").length === 3);
  };
  const openVideo = async () => {
    await until(() => item("talk.webm") !== undefined);
    return (await clickOn(item("talk.webm"))) &&
      until(() => v.readyState >= 2 && !$("#transcript-button").disabled);
  };
)";

// The sentence panel shown over a video, the video left, a text file opened: the editor shows
// whole, and its Save button takes a click and saves what was typed.
constexpr const char* kTextAfterPanel = R"(
  const out = {};
  for (const [size, w, h] of SIZES) {
    const seen = {resized: await resize(w, h), video: await openVideo()};
    seen.panel = await showPanel();
    seen.home = await back();
    seen.text = (await clickOn(item("notes.txt"))) && await until(() => shown($("#text-stage-body")));
    const editor = $("#text-stage-body");
    await holdsStill(editor);
    seen.panelGone = !shown($("#video-study-panel"));
    seen.onTop = ["#text-stage-delete", "#text-stage-save", "#text-stage-body"].map((q) => onTop($(q)));
    seen.wide = Math.round(editor.getBoundingClientRect().right) >= innerWidth - 60;
    // Keys typed into a panel laid over the editor would reach the panel's controls instead.
    if (!seen.onTop.every(Boolean)) { out[size] = seen; break; }
    await clickOn(editor, (r) => [r.left + 20, r.top + 12]);
    for (const k of ["Home", size === "default" ? "d" : "m", "Return"]) await s.invoke("test.press_key", {key: k});
    await until(() => !$("#text-stage-save").disabled);
    const said = statusSaid();
    seen.saved = (await clickOn($("#text-stage-save"))) && await until(() => said.length > 0 && $("#text-stage-save").disabled);
    seen.left = await back();
    out[size] = seen;
  }
  await resize(1280, 860);
  return out;
)";

// A file opened by a double-click and left: the first click on a place lists that place.
constexpr const char* kPlaceAfterLeaving = R"(
  await until(() => item("talk.webm") !== undefined);
  await doubleClick(item("talk.webm"));
  const opened = await until(() => v.readyState >= 2 && document.body.classList.contains("has-media"));
  await sleep(300);
  const left = await back();
  await until(() => item("talk.webm") !== undefined);
  const place = $(".file-browser-place[data-place-id=documents]");
  const reached = await clickOn(place);
  const listed = await within(15000, () => $("#file-browser-path").textContent.endsWith("/Documents") && item("kept.txt") !== undefined);
  const desktop = $(".file-browser-place[data-place-id=desktop]");
  const returned = (await clickOn(desktop)) && await until(() => item("talk.webm") !== undefined);
  return {opened, left, reached, listed, returned};
)";

// A double-click whose second press is still held when its file opens, then moved: no drag of
// the file it opened starts (no move dialog) and the file stays where it was.
constexpr const char* kHeldSecondPress = R"(
  await until(() => item("talk.webm") !== undefined);
  const el = item("talk.webm");
  await holdsStill(el);
  const [x, y] = middle(el.getBoundingClientRect());
  await s.invoke("test.click_at", {x, y});
  await s.invoke("test.button_at", {x, y, down: true});
  const opened = await until(() => v.readyState >= 2 && document.body.classList.contains("has-media"));
  for (let i = 1; i <= 6; i++) await s.invoke("test.pointer_at", {x: x + 8 * i, y: y + 4 * i, held: true});
  const dialog = await within(1500, () => !$("#fs-move-overlay").hidden);
  await s.invoke("test.button_at", {x: x + 48, y: y + 24, down: false});
  await sleep(300);
  const left = await back();
  return {opened, dialog, left};
)";

// A picture opened by a double-click shows as Enter opens it: unzoomed, in the middle.
constexpr const char* kPictureByDoubleClick = R"(
  const img = $("#image-view");
  const view = $("#image-viewport");
  const shownAs = async () => {
    await until(() => document.body.classList.contains("is-image-only") && img.naturalWidth > 0 && img.getBoundingClientRect().width > 0);
    await holdsStill(img);
    await sleep(400);
    const a = img.getBoundingClientRect(), b = view.getBoundingClientRect();
    return {
      label: $("#image-zoom-label").textContent,
      zoomed: img.classList.contains("is-zoomed"),
      centred: Math.abs(a.left + a.width / 2 - (b.left + b.width / 2)) < 2 && Math.abs(a.top + a.height / 2 - (b.top + b.height / 2)) < 2,
    };
  };
  await until(() => item("photo.png") !== undefined);
  await doubleClick(item("photo.png"));
  const double = await shownAs();
  await back();
  await until(() => item("photo.png") !== undefined);
  item("photo.png").focus();
  await s.invoke("test.press_key", {key: "Return"});
  const enter = await shownAs();
  // A double-click on the picture itself still zooms it.
  await doubleClick(view);
  const zoomedAfter = await within(15000, () => img.classList.contains("is-zoomed"));
  await back();
  return {double, enter, zoomedAfter};
)";

// A correction refused at each size: what was typed and why stay in sight, the editor's buttons
// are whole; leaving the video takes the refusal off the status line.
constexpr const char* kRefusedCorrection = R"(
  const out = {};
  for (const [size, w, h] of SIZES) {
    const seen = {resized: await resize(w, h), video: await openVideo()};
    v.pause();
    seen.panel = await showPanel();
    const list = $("#audio-transcript-list");
    const row = $$(".audio-transcript-row")[2];
    const box = () => $(".sentence-editor-input");
    seen.opened = (await clickOn(row.querySelector('[data-row-tool="edit"]'))) && await until(() => box() !== null && document.activeElement === box());
    // A long tag makes a long reason: with the typed text the editor is taller than the list.
    const tag = ' <font face="Noto Sans CJK JP">';
    const named = {" ": "space", "<": "less", ">": "greater", "=": "equal", '"': "quotedbl"};
    for (const c of tag) await s.invoke("test.press_key", {key: named[c] ?? c});
    seen.typed = await within(15000, () => box()?.value.endsWith(tag));
    const said = statusSaid();
    await s.invoke("test.press_key", {key: "Return"});
    const note = $(".sentence-editor-note");
    seen.refused = await within(15000, () => note !== null && !note.hidden && said.length > 0);
    await holdsStill(box());
    const inList = (el) => {
      const a = el.getBoundingClientRect(), b = list.getBoundingClientRect();
      return a.top >= b.top - 1 && a.bottom <= b.bottom + 1;
    };
    seen.typedInSight = inList(box()) && onTop(box());
    // Its first line at least: the rest is a scroll away, and on the status line.
    seen.reasonInSight = note.getBoundingClientRect().top + 16 <= list.getBoundingClientRect().bottom;
    seen.offenders = layoutOffenders().filter((o) => /sentence-editor/.test(o.classes) || /sentence-editor/.test(o.other?.classes ?? ""));
    seen.statusBefore = status() !== "";
    seen.home = await back();
    seen.statusAfter = status();
    seen.statusShown = shown($("#status")) && $("#status").getClientRects().length > 0 && getComputedStyle($("#status")).display !== "none";
    out[size] = seen;
  }
  await resize(1280, 860);
  return out;
)";

// A chosen engine folder whose record holds paths relative to nothing: in the main window's
// engine set-up, reached from the sentence panel's translate button, then in the live window.
constexpr const char* kEngineReason = R"(
  const setUp = {video: await openVideo(), panel: await showPanel()};
  setUp.asked = (await clickOn($("#audio-transcript-ja"))) && await until(() => shown($(".es-dialog")));
  const esButton = (n) => $(`.es-actions .es-button:nth-child(${n})`);
  await s.invoke("test.answer_open_dialog", {path: CHOSEN});
  const before = $(".es-status").textContent;
  setUp.chosen = (await clickOn(esButton(1))) && await until(() => $(".es-status").textContent !== before);
  setUp.status = $(".es-status").textContent;
  setUp.closed = (await clickOn(esButton(3))) && await until(() => !shown($(".es-dialog")));
  setUp.home = await back();
  const reached = (await clickOn($("#live-translate-button")));
  const inView = (body) => s.invoke("test.run_in_view", {label: "live-translate", script: body});
  let live = null;
  await until(async () => (live = await inView(`
    const s = window.__MIRAVANE__;
    const q = (id) => document.getElementById(id);
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    for (let i = 0; i < 500 && q("lt-engine").textContent === ""; i++) await sleep(20);
    const before = q("lt-engine").textContent;
    await s.invoke("test.answer_open_dialog", {path: ${JSON.stringify(CHOSEN)}});
    const button = q("lt-pick-folder");
    const r = button.getBoundingClientRect();
    await s.invoke("test.click_at", {x: r.left + r.width / 2, y: r.top + r.height / 2});
    for (let i = 0; i < 500 && q("lt-engine").textContent === before; i++) await sleep(20);
    return {before, engine: q("lt-engine").textContent};`).catch(() => null)) !== null);
  return {setUp, reached, live};
)";

// A video whose subtitle file is Windows-1252 and whose Japanese file is CP932: the panel says of
// each how it was read.
constexpr const char* kEncodingNotes = R"(
  await until(() => item("cafe.webm") !== undefined);
  const opened = (await clickOn(item("cafe.webm"))) && await until(() => v.readyState >= 2 && !$("#transcript-button").disabled);
  await sleep(300);
  if (!shown($("#video-study-panel"))) await clickOn($("#transcript-button"));
  const note = $("#transcript-panel-note");
  const rows = await until(() => shown($("#video-study-panel")) && $$(".audio-transcript-row").length === 1 &&
                                 $(".audio-transcript-ja") !== null && shown(note) && note.textContent.split("\n").length === 2);
  const row = [$(".audio-transcript-en").textContent, $(".audio-transcript-ja").textContent];
  const notes = note.textContent.split("\n");
  const home = await back();
  return {opened, rows, row, notes, home};
)";

// The parameter is the interface language, handed to launch() and used again to pick the expected
// texts. googletest builds a new fixture for each parameter, so SetUp writes the files again and
// edits made in the first language's run are not carried into the second's checks.
class LeavingAFileTest : public test::MainWindowLaunch,
                         public testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    MainWindowLaunch::SetUp();
    // A skip raised in the base SetUp only returns from that function, so without this check the
    // media would still be made for a test whose body won't run.
    if (IsSkipped()) return;
    const fs::path desktop = home / "Desktop";
    fs::create_directories(home / "Documents");
    fs::create_directories(desktop);
    // The file that proves Documents is listed: the place case waits for a path ending in
    // /Documents and for this name too, so a changed path over an old list doesn't pass.
    dir.write("home/Documents/kept.txt", "kept\n");
    // Six seconds of picture and sound, the span of the three subtitle cues written next. Being a
    // fatal assertion inside SetUp, a failed encode keeps the test body from running, so the
    // scripts never wait for a video that isn't there.
    ASSERT_TRUE(
        test::make_media({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:d=6", "-f", "lavfi",
                          "-i", "sine=d=6", "-shortest", "-c:v", "libvpx", "-deadline", "realtime",
                          "-c:a", "libopus", (desktop / "talk.webm").string()}));
    // Three cues, because showPanel waits for exactly three rows; adding or removing one here
    // means changing that number as well. The third is long on purpose: the refused correction
    // edits row index 2, and this text with the typed tag and the reason makes the editor taller
    // than the list, which is the case where something could slip out of sight.
    dir.write(
        "home/Desktop/talk.srt",
        "1\n00:00:00,000 --> 00:00:02,000\nGood morning.\n\n"
        "2\n00:00:02,000 --> 00:00:04,000\nHow are you today?\n\n"
        "3\n00:00:04,000 --> 00:00:06,000\nI am fine, thank you very much, and I hope that you and "
        "your whole family had a wonderful long weekend at the seaside, with sunshine every "
        "day, long walks along the beach in the evening, fresh fish for dinner and nobody "
        "checking their phone until the very last train home on Monday night.\n");
    // Edited twice in one launch, each time with Home, a letter and Return. The default size turns
    // it into "d", "first line"; the minimum size then puts "m" above that, giving "m", "d",
    // "first line". The order of the lines therefore shows that both saves landed and that the
    // second began from the first.
    dir.write("home/Desktop/notes.txt", "first line\n");
    // The source yields many frames in its one second, while a plain PNG name without a number
    // pattern can hold just one, hence the limit of a single frame.
    ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=size=300x200:d=1", "-frames:v", "1",
                                  (desktop / "photo.png").string()}));
    // A copy spares a second encode, but has to come after talk.webm was made. The name of its own
    // gives this video other subtitle files than talk.srt, so the encoding case sees one row and
    // the other cases keep their three.
    fs::copy_file(desktop / "talk.webm", desktop / "cafe.webm");
    dir.write("home/Desktop/cafe.srt", kCafe);
    dir.write("home/Desktop/cafe.ja.srt", kCafeJapanese);
    // Its record holds paths that lead nowhere from the folder.
    test::install_engine_standin(chosen);
    dir.write("engines/relative/data/engine/installation.json",
              json{{"llama_server", "engine/bin/llama-server"},
                   {"model_path", "engine/models/model.gguf"},
                   {"template_path", "engine/vuruz-translate.jinja"}}
                  .dump());
  }

  // Joins the cases into one script and returns their answers once the launch is over, so the
  // checks on disk in the test body see the files as the last case left them.
  json run(const std::vector<test::LaunchCase>& cases) {
    // The order of the pieces matters: kSteps starts with an await on until() and builds on names
    // such as $ and s that it doesn't define, so what defines them must stand before it. Dumping
    // the folder as JSON quotes and escapes it, which makes the path a valid JavaScript string
    // whatever characters it holds.
    const std::string head =
        "const CHOSEN = " + json(chosen.string()).dump() + ";\n" +
        test::read_file(fs::path(MIRAVANE_SOURCE_DIR) / "tests" / "support" / "layout_check.js") +
        test::kLaunchBasics + kSteps;
    // HOME points the application at the folder filled in SetUp. XDG_CONFIG_HOME is set as well
    // because a value inherited from the caller's environment would win over the default of
    // .config below HOME, and the settings of whoever runs the test would then decide what the
    // window shows.
    return launch(
        head + test::cases_in_one_launch(cases), {}, GetParam(),
        {"env", "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string()});
  }

  // Both paths are built from dir, a member of the base class, which is constructed before these
  // initializers run.
  fs::path home = dir / "home";
  // Beside the home folder, not in it, so the engine folder never turns up in the lists the cases
  // click through.
  fs::path chosen = dir / "engines" / "relative";
  // "A café crème, please." in Windows-1252, and its Japanese line in CP932.
  static constexpr const char* kCafe =
      "1\r\n00:00:00,000 --> 00:00:02,000\r\nA caf\xE9 cr\xE8me, please.\r\n";
  // A hexadecimal escape takes in every hexadecimal digit that follows it. Here each one is
  // followed by a backslash or the closing quote, and in the text above by a space or an m, so
  // each stays a single byte. Putting a letter from a to f or a digit right after one would change
  // the byte or fail to compile.
  static constexpr const char* kCafeJapanese =
      "1\r\n00:00:00,000 --> 00:00:02,000\r\n\x83\x4A\x83\x74\x83\x46\x83\x4E\x83\x8C\x81\x5B"
      "\x83\x80\x82\xF0\x82\xAD\x82\xBE\x82\xB3\x82\xA2\x81\x42\r\n";
};

TEST_P(LeavingAFileTest, WhatBelongedToAFileGoesWithItAndTheNextClicksWork) {
  const bool ja = GetParam() == "ja";
  // The cases run in this order in one window. The place case goes to Documents and has to return
  // to Desktop, since the later ones look up talk.webm, photo.png and cafe.webm there. The engine
  // case opens the live window and doesn't close it, so the encoding case comes after it and works
  // in the main window alone.
  json r = run({{"text after panel", kTextAfterPanel},
                {"place after leaving", kPlaceAfterLeaving},
                {"held second press", kHeldSecondPress},
                {"picture by double-click", kPictureByDoubleClick},
                {"refused correction", kRefusedCorrection},
                {"engine reason", kEngineReason},
                {"encoding notes", kEncodingNotes}});

  test::expect_case(r, "text after panel", [&](const json& a) {
    for (const char* size : {"default", "minimum"}) {
      SCOPED_TRACE(size);
      const json& seen = a[size];
      for (const char* step :
           {"resized", "video", "panel", "home", "text", "panelGone", "wide", "saved", "left"}) {
        // A step the script never reached has no key and reads as false. When something covers the
        // editor the script stops before typing, so "saved" and "left" are reported here by name
        // along with the real cause in the printed answer.
        EXPECT_EQ(seen.value(step, false), true) << step << " " << seen;
      }
      // In order: the delete button, the save button and the text area, each true when the element
      // at its middle is itself or lies inside it. For example, true, false, true means that only
      // the save button is covered.
      EXPECT_EQ(seen["onTop"], json({true, true, true})) << seen;
    }
  });
  // Each size's Enter and letter went in at the caret, at the text's start.
  EXPECT_EQ(test::read_file(home / "Desktop" / "notes.txt"), "m\nd\nfirst line\n");

  test::expect_case(r, "place after leaving", [&](const json& a) {
    // Compared as a whole object, so a key added to the script's answer has to be added here.
    // "reached" is the answer of the click itself, while "listed" needs the new path and kept.txt
    // within 15 seconds; the two together tell a click that didn't arrive from one that had no
    // effect.
    EXPECT_EQ(a, json({{"opened", true},
                       {"left", true},
                       {"reached", true},
                       {"listed", true},
                       {"returned", true}}));
  });

  test::expect_case(r, "held second press", [&](const json& a) {
    // The script moves the held pointer in six steps of 8 by 4 pixels, ending 48 right and 24 down
    // of the press, then watches 1.5 seconds for the dialog. A passing run waits that time out in
    // full, since no dialog is the expected outcome.
    EXPECT_EQ(a, json({{"opened", true}, {"dialog", false}, {"left", true}}));
  });
  // Catches what the dialog check can't: a file moved without asking.
  EXPECT_TRUE(fs::exists(home / "Desktop" / "talk.webm"));

  test::expect_case(r, "picture by double-click", [&](const json& a) {
    // One expectation for both ways of opening, so a click left over from the double-click shows
    // up as a difference from Enter. Centred allows less than 2 pixels of distance between the
    // middles of picture and view, which leaves room for rounding.
    const json unzoomed = {{"label", "100%"}, {"zoomed", false}, {"centred", true}};
    EXPECT_EQ(a["double"], unzoomed) << a;
    EXPECT_EQ(a["enter"], unzoomed) << a;
    // Keeps the checks above from passing for the wrong reason: if a double-click on the picture
    // never zoomed at all, the unzoomed state after opening would prove nothing.
    EXPECT_EQ(a.value("zoomedAfter", false), true) << a;
  });

  test::expect_case(r, "refused correction", [&](const json& a) {
    for (const char* size : {"default", "minimum"}) {
      SCOPED_TRACE(size);
      const json& seen = a[size];
      for (const char* step : {"resized", "video", "panel", "opened", "typed", "refused",
                               "typedInSight", "reasonInSight", "statusBefore", "home"}) {
        EXPECT_EQ(seen.value(step, false), true) << step << " " << seen;
      }
      // The script keeps only layout findings in which the sentence editor is one of the two
      // elements involved, so a finding elsewhere in the window doesn't fail this case.
      EXPECT_EQ(seen["offenders"], json::array()) << seen;
      // Means something only together with "statusBefore" above: the line held the refusal before
      // the video was left, so being empty now is a change and not how it was all along.
      EXPECT_EQ(seen["statusAfter"], "") << seen;
      // The default is true here, unlike for the steps above, because false is the good answer: a
      // missing key must fail and not pass.
      EXPECT_EQ(seen.value("statusShown", true), false) << seen;
    }
  });
  // Nothing refused was written.
  EXPECT_EQ(test::read_file(home / "Desktop" / "talk.srt").find("<font"), std::string::npos);

  // Both windows must give this same reason, the main window below a heading and the folder, the
  // live window alone. The explicit std::string is needed because the conditional yields a plain
  // character pointer, and two of those can't be added.
  const std::string missing =
      std::string(ja ? "必要なファイルが見つかりません: " : "A required file is missing: ") +
      "engine/bin/llama-server";
  test::expect_case(r, "engine reason", [&](const json& a) {
    const json& set_up = a["setUp"];
    for (const char* step : {"video", "panel", "asked", "chosen", "closed", "home"}) {
      EXPECT_EQ(set_up.value(step, false), true) << step << " " << a;
    }
    // Three lines compared in full: the heading, the chosen folder and the reason. In English the
    // last one reads "A required file is missing: engine/bin/llama-server". A general failure text
    // in place of the folder's own reason would therefore not pass.
    EXPECT_EQ(set_up["status"], (ja ? "このフォルダの翻訳エンジンは使えません:\n"
                                    : "This folder's translation engine can't be used:\n") +
                                    chosen.string() + "\n" + missing)
        << a;
    EXPECT_EQ(a.value("reached", false), true) << a;
    // The script reads this text once it differs from the one shown before the folder was picked;
    // that earlier text is returned too, but only serves the failure message.
    EXPECT_EQ(a["live"]["engine"], missing) << a;
  });

  test::expect_case(r, "encoding notes", [&](const json& a) {
    for (const char* step : {"opened", "rows", "home"}) {
      EXPECT_EQ(a.value(step, false), true) << step << " " << a;
    }
    // In UTF-8 the bytes E9 and E8 would each begin a longer sequence, but a space and an m
    // follow, which can't continue one. So each of the two becomes a single replacement character
    // and the letters around them stay. The Japanese line was read in its own encoding and loses
    // nothing.
    EXPECT_EQ(a["row"], json({"A caf\uFFFD cr\uFFFDme, please.", "カフェクレームをください。"}))
        << a;
    // One entry for each line of the panel's note, the Japanese file first; the script splits the
    // note at line breaks and waits for exactly two. The second entry is written as two adjacent
    // literals that the compiler joins, so a comma between them would make three entries and break
    // the comparison.
    const json ja_notes = {
        "「cafe.ja.srt」は Shift_JIS（CP932）の字幕として読みました。書き換えはしません",
        "「cafe.srt」は UTF-8 ではないため、読めない文字を置き換えて表示しています。"
        "確かめずに書き換えることはしません"};
    // The same order and the same joined second entry as in Japanese.
    const json en_notes = {
        "\"cafe.ja.srt\" was read as Shift_JIS (CP932) subtitles; the app won't rewrite it",
        "\"cafe.srt\" isn't UTF-8 text: characters that couldn't be read are shown replaced, "
        "and the app won't rewrite it without asking"};
    EXPECT_EQ(a["notes"], ja ? ja_notes : en_notes) << a;
  });
  // Neither was written.
  EXPECT_EQ(test::read_file(home / "Desktop" / "cafe.srt"), kCafe);
  // Compared byte for byte. This file was read without loss, so a rewrite as UTF-8 would look the
  // same in the panel, and only its bytes on disk can show that it was left alone.
  EXPECT_EQ(test::read_file(home / "Desktop" / "cafe.ja.srt"), kCafeJapanese);
}

// Runs the whole body twice, with one launch for each language. The body treats whatever isn't
// "ja" as English, so another language added here needs expected texts of its own first.
INSTANTIATE_TEST_SUITE_P(Languages, LeavingAFileTest, testing::Values("ja", "en"));

}  // namespace
