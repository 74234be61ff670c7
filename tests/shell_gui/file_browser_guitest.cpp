// The home screen's file browser in the real application under X, with HOME in a temporary
// folder: listing, views, search, hidden entries, the context menu's operations on disk, and
// walking into a folder to play a clip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "shell_gui/main_window_launch.h"
#include "support/app_script.h"
#include "support/loop_disk.h"
#include "support/media_fixture.h"
#include "support/test_support.h"
#include "support/zip_fixture.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

// After the shared waits.
constexpr const char* kFileBrowserPrelude = R"(
  const s = window.__MIRAVANE__;
  const until = waits({tries: 3000});
  const $ = (q) => document.querySelector(q);
  const items = () => Array.from(document.querySelectorAll("#file-browser-list .file-browser-item"));
  const names = () => items().map((i) => i.querySelector(".file-browser-name").textContent);
  const item = (name) => items().find((i) => i.querySelector(".file-browser-name").textContent === name);
  const bstatus = () => $("#file-browser-status").textContent;
  const status = () => $("#status").textContent;
  const menuShown = () => ["new-folder", "extract-zip", "rename", "delete"].filter((n) => !$("#fs-context-" + n).hidden);
  const rightClick = (el) => { const b = el.getBoundingClientRect();
    el.dispatchEvent(new MouseEvent("contextmenu", {bubbles: true, cancelable: true, clientX: b.left + 4, clientY: b.bottom - 4, button: 2})); };
  const type = (el, text) => { el.value = text; el.dispatchEvent(new Event("input", {bubbles: true})); };
  const key = (k) => window.dispatchEvent(new KeyboardEvent("keydown", {key: k, bubbles: true, cancelable: true}));
  // A search is drawn in the task after the frame that shows the typed text.
  const search = (text) => { type($("#file-browser-search"), text);
    return new Promise((r) => requestAnimationFrame(() => setTimeout(() => setTimeout(r, 0), 0))); };
  await until(() => document.documentElement.hasAttribute("data-started"));
)";

class FileBrowserTest : public test::MainWindowLaunch {
 protected:
  void SetUp() override {
    MainWindowLaunch::SetUp();
    fs::create_directories(home);
  }

  json run(const std::string& script) {
    return launch(
        std::string(test::kWaits) + kFileBrowserPrelude + script, {}, "ja",
        {"env", "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string()});
  }

  fs::path home = dir / "home";
};

// Started at the Desktop: the page shows the back end's order, switches views, filters by name,
// shows hidden entries on request, and its context menu (holding the rows' path tooltips back
// while open) creates, renames, deletes (one failing) and extracts on disk; a file named like
// markup shows as text; a folder and a clip open.
TEST_F(FileBrowserTest, DesktopListingViewsAndEntryOperations) {
  const fs::path desk = home / "Desktop";
  fs::create_directories(desk / "clips");
  fs::create_directories(desk / "Zeta");
  dir.write("home/Desktop/Zeta/kept.txt", "kept");
  fs::create_directory_symlink("Zeta", desk / "zeta-link");
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10:duration=6",
                                "-c:v", "libvpx", "-deadline", "realtime", "-b:v", "50k",
                                (desk / "clips" / "clip.webm").string()}));
  for (const char* name :
       {"a.txt", "b.txt", "file10.txt", "file2.txt", ".secret.txt", "m1.txt", "m2.txt"}) {
    dir.write("home/Desktop/" + std::string(name), "x");
  }
  // A folder holding a link, and a USB stick (an exFAT image where one can be mounted; a plain
  // folder elsewhere) to move it onto.
  dir.write("home/Desktop/lecture/talk.srt", "1\n00:00:01,000 --> 00:00:02,000\nhi\n");
  fs::create_symlink("talk.srt", desk / "lecture/latest.srt");
  fs::create_directories(desk / "Stick");
  auto stick = test::LoopDisk::mount(test::DiskKind::ExFat, 16 * 1024 * 1024, desk / "Stick");
  if (!stick) std::printf("the stick is a plain folder: %s\n", stick.error().c_str());
  const std::string markup = "<img src=x onerror=\"document.title='x'\">.txt";
  dir.write("home/Desktop/" + markup, "x");
  test::write_zip((desk / "arch.zip").string(), {{"inner.txt", "inside"}});
  test::write_zip((desk / "part.zip").string(), {{"kept.txt", "kept"}, {"../out.txt", "x"}});

  json r = run(R"(
    const out = {ok: true};
    const desk = )" +
               json(desk.string()).dump() +
               R"(;
    out.atDesk = await until(() => $("#file-browser-path").textContent === desk && items().length > 0);
    const listed = await s.invoke("list_browser_dir", {path: desk, showHidden: false});
    out.sameOrder = JSON.stringify(names()) === JSON.stringify(listed.entries.map((e) => e.name));
    out.names = names();
    out.status = bstatus();
    out.markupText = item()" +
               json(markup).dump() +
               R"() !== undefined && $("#file-browser-list img") === null && document.title !== "x";
    out.views = [];
    for (const view of ["tiles", "icons", "large-icons", "list"]) {
      $("#file-browser-view-" + view).click();
      out.views.push([$("#file-browser-list").classList.contains("is-" + view),
                      $("#file-browser-view-" + view).getAttribute("aria-pressed"),
                      localStorage.getItem("videoplayer.fileBrowserView.v2")].join(","));
    }
    await search(" FILE ");
    out.searched = [names(), bstatus()];
    await search("zzz");
    out.noMatch = bstatus();
    $("#file-browser-search").dispatchEvent(new KeyboardEvent("keydown", {key: "Escape", bubbles: true, cancelable: true}));
    out.cleared = [$("#file-browser-search").value, names().length === listed.entries.length];
    $('input[name="show-hidden-files"][value="show"]').click();
    out.hiddenShown = await until(() => item(".secret.txt")?.classList.contains("is-hidden-entry"));
    $('input[name="show-hidden-files"][value="hide"]').click();
    out.hiddenGone = await until(() => items().length > 0 && item(".secret.txt") === undefined);

    // New folder from empty space.
    rightClick($("#file-browser-list"));
    out.emptyMenu = menuShown();
    $("#fs-context-new-folder").click();
    await until(() => !$("#fs-rename-overlay").hidden);
    out.newName = $("#fs-rename-input").value;
    $("#fs-rename-input").value = "made";
    $("#fs-rename-submit").click();
    out.made = await until(() => status() !== "") && status();
    await until(() => item("made") !== undefined);

    // Rename one file; the field selects the name before its extension.
    rightClick(item("a.txt"));
    out.itemMenu = [menuShown(), $("#fs-context-delete").textContent];
    // While the menu is open no row offers its path tooltip: neither the pointed one nor one the
    // pointer then crosses; closing the menu gives them back.
    item("b.txt").dispatchEvent(new PointerEvent("pointermove", {bubbles: true}));
    out.tooltipsHeld = [item("a.txt").hasAttribute("title"), item("b.txt").hasAttribute("title")];
    $("#fs-context-rename").click();
    out.tooltipsBack = [item("a.txt").title, item("b.txt").title].map((t) => t.slice(t.lastIndexOf("/") + 1));
    // The dialog focuses and selects in its next frame; the field may still hold the focus of the
    // folder dialog before it.
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    await until(() => document.activeElement === $("#fs-rename-input"));
    const field = $("#fs-rename-input");
    out.selected = [field.selectionStart, field.selectionEnd];
    field.value = "renamed.txt";
    field.dispatchEvent(new KeyboardEvent("keydown", {key: "Enter", bubbles: true, cancelable: true}));
    out.renamed = await until(() => item("renamed.txt") !== undefined && item("a.txt") === undefined);

    // A link to a folder is asked for as a link, and only it goes.
    rightClick(item("zeta-link"));
    $("#fs-context-delete").click();
    await until(() => !$("#fs-delete-overlay").hidden);
    out.linkMessage = $("#fs-delete-message").textContent;
    $("#fs-delete-submit").click();
    // Gone once the folder is listed again, with the files acted on next.
    out.linkGone = await until(() => item("zeta-link") === undefined && item("b.txt") !== undefined) && status();

    // Delete two selected files.
    item("b.txt").dispatchEvent(new MouseEvent("click", {bubbles: true, ctrlKey: true}));
    item("file2.txt").dispatchEvent(new MouseEvent("click", {bubbles: true, ctrlKey: true}));
    rightClick(item("b.txt"));
    out.manyMenu = [menuShown(), $("#fs-context-delete").textContent];
    $("#fs-context-delete").click();
    await until(() => !$("#fs-delete-overlay").hidden);
    out.manyMessage = $("#fs-delete-message").textContent;
    out.cancelFocused = await until(() => document.activeElement === $("#fs-delete-cancel"));
    $("#fs-delete-submit").click();
    out.manyGone = await until(() => item("b.txt") === undefined && item("file2.txt") === undefined && item("file10.txt") !== undefined) && status();

    // Two more, one of them already gone behind the app's back.
    item("file10.txt").dispatchEvent(new MouseEvent("click", {bubbles: true, ctrlKey: true}));
    item("renamed.txt").dispatchEvent(new MouseEvent("click", {bubbles: true, ctrlKey: true}));
    await s.invoke("delete_fs_entry", {source: desk + "/renamed.txt"});
    rightClick(item("file10.txt"));
    $("#fs-context-delete").click();
    await until(() => !$("#fs-delete-overlay").hidden);
    $("#fs-delete-submit").click();
    out.partial = await until(() => $("#fs-delete-overlay").hidden && item("file10.txt") === undefined && item("arch.zip") !== undefined) && status();

    // Extract the archive next to itself.
    rightClick(item("arch.zip"));
    out.zipMenu = menuShown();
    $("#fs-context-extract-zip").click();
    out.extracted = await until(() => item("arch")?.dataset.kind === "dir") && status();
    // One entry refused: the rest is extracted, the list shows it and the status names the entry.
    rightClick(item("part.zip"));
    $("#fs-context-extract-zip").click();
    out.partExtracted = await until(() => item("part")?.dataset.kind === "dir") && status();

    // Two selected, one dragged onto a folder: only that one moves.
    item("m1.txt").dispatchEvent(new MouseEvent("click", {bubbles: true, ctrlKey: true}));
    item("m2.txt").dispatchEvent(new MouseEvent("click", {bubbles: true, ctrlKey: true}));
    const at = (el) => { const b = el.getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]; };
    const pointer = (type, target, [x, y]) => target.dispatchEvent(new PointerEvent(type,
        {pointerId: 1, isPrimary: true, button: 0, buttons: type === "pointerup" ? 0 : 1, clientX: x, clientY: y,
         bubbles: true, cancelable: true}));
    const from = at(item("m1.txt"));
    const to = at(item("Zeta"));
    pointer("pointerdown", item("m1.txt"), from);
    pointer("pointermove", item("m1.txt"), [from[0] + 10, from[1]]);
    pointer("pointermove", document.elementFromPoint(...to), to);
    out.dropTarget = item("Zeta").classList.contains("is-fs-drop-target") && document.querySelector(".fs-drag-ghost") !== null;
    pointer("pointerup", document.elementFromPoint(...to), to);
    out.moved = await until(() => item("m1.txt") === undefined && item("m2.txt") !== undefined) && status();
    out.stillOpen = !document.body.classList.contains("has-media");
    // The folder with a link onto the stick: where the stick holds no links, the status says so.
    const lecture = at(item("lecture"));
    const stick = at(item("Stick"));
    pointer("pointerdown", item("lecture"), lecture);
    pointer("pointermove", item("lecture"), [lecture[0] + 10, lecture[1]]);
    pointer("pointermove", document.elementFromPoint(...stick), stick);
    pointer("pointerup", document.elementFromPoint(...stick), stick);
    out.linksNote = await until(() => item("lecture") === undefined && /lecture/.test(status())) && status();

    // A folder's size on request, once the listing the move asked for is drawn.
    await until(() => item("clips") !== undefined);
    item("clips").querySelector(".file-browser-folder-size-action").click();
    out.size = await until(() => /B$/.test(item("clips")?.querySelector(".file-browser-kind").textContent ?? "")) &&
        item("clips").querySelector(".file-browser-kind").textContent;

    // Into the folder, then the clip plays.
    item("clips").click();
    out.inClips = await until(() => $("#file-browser-path").textContent === desk + "/clips" && item("clip.webm") !== undefined);
    out.up = !$("#file-browser-up").disabled;
    item("clip.webm").click();
    const v = $("#video");
    out.playing = await until(() => !v.paused && v.currentTime > 0);
    return out;
  )");
  EXPECT_TRUE(r.value("atDesk", false)) << r;
  EXPECT_TRUE(r.value("sameOrder", false)) << r;
  EXPECT_EQ(r["names"].size(), 14u) << r;
  EXPECT_EQ(r["status"], "フォルダ 5・ファイル 9") << r;
  EXPECT_TRUE(r.value("markupText", false)) << r;
  EXPECT_EQ(r["views"], json({"true,true,tiles", "true,true,icons", "true,true,large-icons",
                              "true,true,list"}));
  EXPECT_EQ(r["searched"],
            json({{"file2.txt", "file10.txt"}, "検索結果: フォルダ 0・ファイル 2（全 14 件中）"}));
  EXPECT_EQ(r["noMatch"], "「zzz」に一致する項目はありません。");
  EXPECT_EQ(r["cleared"], json({"", true}));
  EXPECT_TRUE(r.value("hiddenShown", false)) << r;
  EXPECT_TRUE(r.value("hiddenGone", false)) << r;
  EXPECT_EQ(r["emptyMenu"], json({"new-folder"}));
  EXPECT_EQ(r["newName"], "新しいフォルダ");
  EXPECT_EQ(r["made"], "フォルダを作成しました: made");
  EXPECT_EQ(r["itemMenu"], json({json({"rename", "delete"}), "削除"}));
  EXPECT_EQ(r["tooltipsHeld"], json({false, false}));
  EXPECT_EQ(r["tooltipsBack"], json({"a.txt", "b.txt"}));
  EXPECT_EQ(r["selected"], json({0, 1}));
  EXPECT_TRUE(r.value("renamed", false)) << r;
  EXPECT_EQ(
      r["linkMessage"],
      "リンク「zeta-link」を削除しますか？\nリンクだけを削除し、リンク先はそのまま残ります。");
  EXPECT_EQ(r["linkGone"], "削除しました: zeta-link");
  EXPECT_FALSE(fs::exists(fs::symlink_status(desk / "zeta-link")));
  EXPECT_EQ(test::read_file(desk / "Zeta/kept.txt"), "kept");
  EXPECT_EQ(r["manyMenu"], json({json({"delete"}), "削除（2 件）"}));
  EXPECT_EQ(r["manyMessage"], "2 件の項目を削除しますか？\nこの操作は取り消せません。");
  EXPECT_TRUE(r.value("cancelFocused", false)) << r;
  EXPECT_EQ(r["manyGone"], "2 件を削除しました");
  EXPECT_EQ(r["partial"], "1 件を削除しました（失敗 1 件）");
  EXPECT_EQ(r["zipMenu"], json({"extract-zip", "rename", "delete"}));
  EXPECT_EQ(r["extracted"], "解凍しました: arch");
  EXPECT_EQ(r["partExtracted"],
            "展開を完了できませんでした: 「../out.txt」は名前が展開先フォルダの外を指すため展開して"
            "いません。ほかはすべて展開しました");
  EXPECT_EQ(test::read_file(desk / "part/kept.txt"), "kept");
  EXPECT_FALSE(fs::exists(desk / "out.txt"));
  EXPECT_TRUE(r.value("dropTarget", false)) << r;
  EXPECT_EQ(r["moved"], "移動しました: m1.txt");
  EXPECT_EQ(r["linksNote"],
            stick ? "移動しました: lecture（リンクはファイルとしてコピーしました: latest.srt）"
                  : "移動しました: lecture");
  for (const char* name : {"talk.srt", "latest.srt"}) {
    EXPECT_EQ(test::read_file(desk / "Stick/lecture" / name),
              "1\n00:00:01,000 --> 00:00:02,000\nhi\n");
  }
  EXPECT_TRUE(r.value("stillOpen", false)) << r;
  EXPECT_TRUE(fs::exists(desk / "Zeta" / "m1.txt"));
  EXPECT_TRUE(fs::exists(desk / "m2.txt"));
  EXPECT_TRUE(r["size"].is_string()) << r;
  EXPECT_TRUE(r.value("inClips", false)) << r;
  EXPECT_TRUE(r.value("up", false)) << r;
  EXPECT_TRUE(r.value("playing", false)) << r;
  // What the page did is on disk.
  EXPECT_TRUE(fs::is_directory(desk / "made"));
  EXPECT_FALSE(fs::exists(desk / "a.txt"));
  for (const char* gone : {"b.txt", "file2.txt", "file10.txt", "renamed.txt"}) {
    EXPECT_FALSE(fs::exists(desk / gone)) << gone;
  }
  EXPECT_EQ(test::read_file(desk / "arch" / "inner.txt"), "inside");
}

// Without a Desktop folder the browser opens the home folder; in the icons view videos and
// images get thumbnails, at most two video requests at a time, and a view round trip asks for
// none again; the list view shows each clip's duration, and a video, a picture and a sound file
// each with a symbol of its own.
TEST_F(FileBrowserTest, WithoutDesktopListsHomeWithThumbnails) {
  for (const char* name : {"v1.webm", "v2.webm", "v3.webm"}) {
    ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10:duration=3",
                                  "-c:v", "libvpx", "-deadline", "realtime", "-b:v", "50k",
                                  (home / name).string()}));
  }
  ASSERT_TRUE(test::make_media(
      {"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", (home / "pic.png").string()}));
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libmp3lame",
                                (home / "tone.mp3").string()}));
  json r = run(R"(
    const home = )" +
               json(home.string()).dump() +
               R"(;
    const listed = await until(() => $("#file-browser-path").textContent === home && item("v1.webm") !== undefined);
    const kind = () => item("v1.webm").querySelector(".file-browser-kind").textContent;
    const duration = await until(() => /^0:0[23] · \d+(\.\d)?KB$/.test(kind())) && kind();
    const symbols = new Set(["v1.webm", "pic.png", "tone.mp3"].map((n) => item(n)?.querySelector(".file-browser-icon path")?.getAttribute("d")).filter(Boolean));
    $("#file-browser-view-icons").click();
    const thumbs = await until(() => ["v1.webm", "v2.webm", "v3.webm", "pic.png"].every((n) => item(n)?.classList.contains("has-thumb")));
    const log = async () => (await s.invoke("test.call_log")).filter((c) => c.command === "get_video_thumbnail");
    const first = await log();
    let inFlight = 0;
    for (const c of first) {
      inFlight = Math.max(inFlight, first.filter((o) => o.dispatchedAt <= c.dispatchedAt && (o.answeredAt === null || o.answeredAt > c.dispatchedAt)).length);
    }
    $("#file-browser-view-list").click();
    $("#file-browser-view-icons").click();
    await sleep(300);
    const again = (await log()).length;
    return {ok: true, listed, title: $("#file-browser-path").title, duration, thumbs, inFlight,
            requests: first.length, again, thumbAtOnce: item("v2.webm").classList.contains("has-thumb"),
            kindSymbols: symbols.size};
  )");
  EXPECT_TRUE(r.value("listed", false)) << r;
  EXPECT_EQ(r["title"], home.string());
  EXPECT_TRUE(r["duration"].is_string()) << r;
  EXPECT_GE(r.value("inFlight", 0), 1) << r;
  EXPECT_LE(r.value("inFlight", 9), 2) << r;
  EXPECT_EQ(r.value("requests", 0), 3) << r;
  EXPECT_EQ(r.value("again", 0), 3) << r;
  EXPECT_TRUE(r.value("thumbAtOnce", false)) << r;
  EXPECT_EQ(r.value("kindSymbols", 0), 3) << r;
}

// The home folder, listed in the folder above it, is offered neither in the context menu nor to
// the Delete key: the page says why and asks the back end nothing; a folder beside it is offered.
// HOME is the test's own folder, so even a broken page could only reach that.
TEST_F(FileBrowserTest, TheHomeFolderIsOfferedNoDelete) {
  fs::create_directories(dir / "beside");
  json r = run(R"(
    const home = )" +
               json(home.string()).dump() + R"(;
    const above = )" +
               json(dir.path().string()).dump() + R"(;
    const out = {ok: true};
    out.atHome = await until(() => $("#file-browser-path").textContent === home);
    $("#file-browser-up").click();
    out.above = await until(() => $("#file-browser-path").textContent === above && item("home") !== undefined && item("beside") !== undefined);
    rightClick(item("home"));
    await sleep(100);
    out.homeMenu = $("#fs-context-menu").hidden;
    out.homeStatus = status();
    // The right click selected it.
    out.selected = item("home").classList.contains("is-selected");
    key("Delete");
    await sleep(200);
    out.confirmShown = !$("#fs-delete-overlay").hidden;
    out.keyStatus = status();
    rightClick(item("beside"));
    await sleep(100);
    out.besideMenu = menuShown();
    key("Escape");
    out.deletes = (await s.invoke("test.call_log")).filter((c) => c.command === "delete_fs_entry").length;
    return out;
  )");
  EXPECT_TRUE(r.value("above", false)) << r;
  EXPECT_TRUE(r.value("homeMenu", false)) << r;
  EXPECT_EQ(r["homeStatus"], "「home」は削除も移動もできないフォルダです") << r;
  EXPECT_TRUE(r.value("selected", false)) << r;
  EXPECT_FALSE(r.value("confirmShown", true)) << r;
  EXPECT_EQ(r["keyStatus"], "「home」は削除も移動もできないフォルダです") << r;
  EXPECT_EQ(r["besideMenu"], json::array({"rename", "delete"})) << r;
  EXPECT_EQ(r.value("deletes", -1), 0) << r;
  EXPECT_TRUE(fs::is_directory(home));
}

// UTF-16LE with a byte-order mark, as another editor writes it.
std::string utf16le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// A UTF-16 CRLF text opens with line feeds, is edited and saved byte for byte in its own form;
// a declined discard question keeps the edits; a Shift_JIS text opens read-only with its note
// and nothing can save it. Deleting the edited text together with another file deletes both and
// closes the editor without asking about its unsaved edits.
constexpr const char* kTextEditor = R"(
    const out = {ok: true};
    await atDesktop();
    const ed = $("#text-stage-body");
    const save = $("#text-stage-save");
    const textShown = () => !$("#text-stage").hidden && document.body.classList.contains("is-text-only");
    await until(() => item("wide.txt") !== undefined);
    item("wide.txt").click();
    out.opened = await until(textShown);
    out.loaded = [ed.value, $("#text-stage-name").textContent, save.disabled, ed.readOnly, $("#text-stage-note").hidden];
    type(ed, ed.value + "three\n");
    out.dirtySave = save.disabled;
    type(ed, "one\ntwo\n");
    out.backToClean = save.disabled;
    type(ed, "one\ntwo\nthree\n");
    await s.invoke("test.answer_confirm", {answer: false});
    ed.dispatchEvent(new KeyboardEvent("keydown", {key: "Escape", bubbles: true, cancelable: true}));
    out.kept = textShown() && ed.value === "one\ntwo\nthree\n";
    ed.dispatchEvent(new KeyboardEvent("keydown", {key: "S", ctrlKey: true, bubbles: true, cancelable: true}));
    out.saved = await until(() => status() === "保存しました") && save.disabled;
    $("#text-stage-back").click();
    out.back = await until(() => !textShown() && item("wide.txt") !== undefined);
    item("sjis.txt").click();
    out.sjis = await until(textShown) && [ed.readOnly, $("#text-stage-note").hidden, save.disabled];
    $("#text-stage-back").click();
    await until(() => !textShown() && item("a.txt") !== undefined);
    item("a.txt").click();
    await until(() => textShown() && ed.value === "x\n");
    type(ed, "x\nunsaved\n");
    await s.invoke("test.answer_confirm", {answer: false});
    item("a.txt").dispatchEvent(new MouseEvent("click", {bubbles: true, ctrlKey: true}));
    item("b.txt").dispatchEvent(new MouseEvent("click", {bubbles: true, ctrlKey: true}));
    rightClick(item("a.txt"));
    $("#fs-context-delete").click();
    await until(() => !$("#fs-delete-overlay").hidden);
    $("#fs-delete-submit").click();
    out.deletedBoth = await until(() => !textShown() && item("c.txt") !== undefined && item("a.txt") === undefined) &&
        [status(), item("b.txt") === undefined, document.body.classList.contains("is-text-only")];
    return out;
  )";

// A cursor file shows its own picture in the icons view and opens as a picture in the image
// viewer, marked as a cursor, with the viewer's bars drawn dark over its light checkerboard; the
// thumbnail and both openings ask the back end once.
constexpr const char* kCursorFile = R"(
    const out = {ok: true};
    await atDesktop();
    const logged = (await s.invoke("test.call_log")).length;
    const img = $("#image-view");
    const shown = () => img.complete && img.naturalWidth === 32 && $("#image-stage").classList.contains("is-cursor");
    await until(() => item("arrow.cur") !== undefined);
    $("#file-browser-view-icons").click();
    out.thumb = await until(() => {
      const t = item("arrow.cur")?.querySelector("img.file-browser-thumb");
      return t != null && t.complete && t.naturalWidth === 32;
    });
    item("arrow.cur").click();
    out.shown = await until(shown) && $("#filename").textContent;
    // Drawn pixels just inside the first button of each bar, clear of its symbol.
    const inside = (q) => {
      const box = $(q).getBoundingClientRect();
      return [Math.round(box.left + 4), Math.round(box.top + box.height / 2)];
    };
    out.bars = await s.invoke("test.snapshot_pixels",
                              {points: [inside("#image-zoom-out-button"), inside("#image-crop-button")]});
    $("#media-back").click();
    await until(() => item("arrow.cur") !== undefined);
    item("arrow.cur").click();
    out.again = await until(shown);
    out.calls = (await s.invoke("test.call_log")).slice(logged).filter((c) => c.command === "read_cursor_png").length;
    return out;
  )";

// An image dragged from the image list beside the viewer shows the move dialog with the places
// and the folder above the image's folder; dropped there it moves on disk and the viewer goes on
// from its new place. A right click on an image of the list offers rename and delete, and rename
// takes typed keys at once, over the name without its extension; Ctrl and
// Shift clicks and a rubber band select images (dropping the browser's selection), and Delete
// removes the selected ones from disk after the page's question.
constexpr const char* kImageListDrag = R"(
    const out = {ok: true};
    await atDesktop();
    const img = $("#image-view");
    const shown = (tail) => until(() => decodeURIComponent(img.currentSrc).endsWith(tail) && img.complete && img.naturalWidth > 0);
    const entry = (name) => Array.from(document.querySelectorAll("#image-playlist-list .image-playlist-item"))
        .find((i) => i.dataset.path.endsWith("/" + name));
    await until(() => item("a") !== undefined);
    item("a").click();
    await until(() => item("pics") !== undefined);
    item("pics").click();
    await until(() => item("p1.png") !== undefined);
    item("p1.png").click();
    out.opened = await shown("/pics/p1.png") && await until(() => entry("p2.png") !== undefined);
    rightClick(entry("p2.png"));
    out.menu = [menuShown(), entry("p2.png").classList.contains("is-selected")];
    // Rename takes the keys at once, with the name before its extension selected.
    const field = $("#fs-rename-input");
    $("#fs-context-rename").click();
    out.renameField = [document.activeElement === field, field.selectionStart, field.selectionEnd];
    if (out.renameField[0]) {
      const typed = new Promise((res) => field.addEventListener("input", res, {once: true}));
      await s.invoke("test.press_key", {key: "x"});
      await typed;
      out.renameTyped = field.value;
    }
    $("#fs-rename-cancel").click();
    $("#fs-context-menu").hidden = true;
    const at = (el) => { const b = el.getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]; };
    const pointer = (type, target, [x, y]) => target.dispatchEvent(new PointerEvent(type,
        {pointerId: 1, isPrimary: true, button: 0, buttons: type === "pointerup" ? 0 : 1, clientX: x, clientY: y,
         bubbles: true, cancelable: true}));

    // The image list's own selection: modifier clicks, a rubber band, and Delete for what it holds.
    const picked = () => Array.from(document.querySelectorAll("#image-playlist-list .image-playlist-item"))
        .filter((i) => i.classList.contains("is-selected") && i.getAttribute("aria-selected") === "true")
        .map((i) => i.dataset.path.slice(pics.length + 1));
    const browserPicked = () => items().filter((i) => i.classList.contains("is-selected")).map((i) => i.dataset.path.slice(pics.length + 1));
    const click = (el, keys) => el.dispatchEvent(new MouseEvent("click", {bubbles: true, cancelable: true, ...keys}));
    click(entry("p3.png"), {ctrlKey: true});
    out.ctrl = picked();
    click(entry("p5.png"), {shiftKey: true});
    out.shift = picked();
    // The browser's list stays drawn behind the viewer with the same files: a Ctrl click there
    // starts a new selection (a path is painted in both lists), and one in the image list again.
    click(item("p5.png"), {ctrlKey: true});
    out.toBrowser = [picked(), browserPicked()];
    click(entry("p4.png"), {ctrlKey: true});
    out.toImages = [picked(), browserPicked()];
    // A band from the gap between p2 and p3 to the middle of p4 touches p3 and p4 only.
    const gap = [at(entry("p3.png"))[0], (entry("p2.png").getBoundingClientRect().bottom + entry("p3.png").getBoundingClientRect().top) / 2];
    out.gapIsList = document.elementFromPoint(...gap) === $("#image-playlist-list");
    pointer("pointerdown", document.elementFromPoint(...gap), gap);
    out.bandCleared = picked().length === 0 && $("#image-playlist-list").classList.contains("is-marquee-selecting");
    pointer("pointermove", document.elementFromPoint(...at(entry("p4.png"))), at(entry("p4.png")));
    out.band = picked();
    pointer("pointerup", document.elementFromPoint(...at(entry("p4.png"))), at(entry("p4.png")));
    out.bandEnded = document.querySelector(".fs-marquee-box") === null && !$("#image-playlist-list").classList.contains("is-marquee-selecting");
    await sleep(0);
    window.dispatchEvent(new KeyboardEvent("keydown", {key: "Delete", bubbles: true, cancelable: true}));
    out.asked = !$("#fs-delete-overlay").hidden && $("#fs-delete-message").textContent;
    $("#fs-delete-submit").click();
    out.deleted = await until(() => status() === "2 件を削除しました") || status();
    out.left = await until(() => entry("p5.png") !== undefined && entry("p3.png") === undefined) &&
        Array.from(document.querySelectorAll("#image-playlist-list .image-playlist-item")).map((i) => i.dataset.path.slice(pics.length + 1));
    out.afterDelete = picked();
    out.stillShown = decodeURIComponent(img.currentSrc).endsWith("/pics/p1.png");
    // Reopening the moved image clears the status line, so every text it showed is kept.
    const seen = [];
    new MutationObserver(() => seen.push(status())).observe($("#status"), {childList: true, characterData: true, subtree: true});
    const source = entry("p1.png");
    const from = at(source);
    pointer("pointerdown", source, from);
    pointer("pointermove", source, [from[0] + 10, from[1]]);
    out.dialog = await until(() => !$("#fs-move-overlay").hidden);
    const targets = Array.from(document.querySelectorAll("#fs-move-targets .fs-move-target"));
    out.labels = targets.map((t) => t.textContent);
    const up = targets.find((t) => t.textContent === "一つ上のフォルダ");
    out.upPath = up?.dataset.dropDir;
    const to = at(up);
    pointer("pointermove", document.elementFromPoint(...to), to);
    out.highlighted = up.classList.contains("is-fs-drop-target");
    pointer("pointerup", document.elementFromPoint(...to), to);
    out.closed = $("#fs-move-overlay").hidden;
    out.reopened = await shown("/a/p1.png");
    out.moved = seen.find((t) => t.startsWith("移動しました")) ?? seen;
    return out;
  )";

// A long folder draws only the rows near the view, yet behaves as one list: scrolling draws the
// rows that come into view, a Shift click and a rubber band select rows that are not drawn, the
// search narrows and widens it, a selected folder scrolled out of the drawn rows is still asked
// about as a folder, deleting the open text at the end of a search comes back to the entry
// before it among those shown, the icons view puts several entries a row and asks thumbnails
// only for the clips drawn, and coming back from a text far down shows that entry in the middle
// of the list.
constexpr const char* kLongFolder = R"(
    const out = {ok: true};
    await atDesktop();
    const logged = (await s.invoke("test.call_log")).length;
    const list = $("#file-browser-list");
    const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const scrollTo = async (top) => { list.scrollTop = top; list.dispatchEvent(new Event("scroll")); await frames(); };
    const inView = (el) => { const a = el.getBoundingClientRect(); const b = list.getBoundingClientRect();
      return a.bottom > b.top && a.top < b.bottom; };
    const picked = () => { rightClick(items().find((i) => i.classList.contains("is-selected")));
      const text = $("#fs-context-delete").textContent; $("#fs-context-menu").hidden = true; return text; };
    const click = (el, keys) => el.dispatchEvent(new MouseEvent("click", {bubbles: true, cancelable: true, ...keys}));
    await until(() => item("many") !== undefined);
    item("many").click();
    out.listed = await until(() => bstatus() === "フォルダ 1・ファイル 1002") && items().length;
    out.fullHeight = list.scrollHeight > 1000 * 20;
    out.firstInView = inView(item("f0000.txt"));

    await scrollTo(list.scrollHeight);
    out.last = item("z.webm") !== undefined && inView(item("z.webm")) && item("f0000.txt") === undefined;

    // Ctrl click at the end, Shift click at the top: the range holds the rows in between.
    click(item("f0990.txt"), {ctrlKey: true});
    await scrollTo(0);
    click(item("f0000.txt"), {shiftKey: true});
    out.range = picked();

    // A band from the middle of the list up above it reaches rows scrolled out and not drawn.
    await scrollTo(list.scrollHeight / 2);
    const box = list.getBoundingClientRect();
    const pointer = (type, x, y) => list.dispatchEvent(new PointerEvent(type,
        {pointerId: 1, isPrimary: true, button: 0, buttons: type === "pointerup" ? 0 : 1, clientX: x, clientY: y,
         bubbles: true, cancelable: true}));
    pointer("pointerdown", box.left + 3, box.top + 50);
    pointer("pointermove", box.left + 60, box.top - 3000);
    pointer("pointerup", box.left + 60, box.top - 3000);
    await frames();
    const drawnPicked = items().filter((i) => i.classList.contains("is-selected")).length;
    const band = picked();
    out.band = [drawnPicked > 0, Number(/（(\d+) 件）/.exec(band)?.[1] ?? 0) > drawnPicked + 20];

    await search("f09");
    out.narrowed = [items().length, $(".file-browser-spacer") === null, bstatus()];
    await search("");
    out.widened = items().length < 1000 && $(".file-browser-spacer") !== null;

    // A folder selected at the top and scrolled out of the drawn rows is still announced as one.
    key("Escape");
    await scrollTo(0);
    click(item("sub"), {ctrlKey: true});
    await scrollTo(list.scrollHeight);
    out.subDrawn = item("sub") !== undefined;
    key("Delete");
    out.deleteAsk = await until(() => !$("#fs-delete-overlay").hidden) && $("#fs-delete-message").textContent;
    $("#fs-delete-cancel").click();
    key("Escape");

    // Deleting the open text at the end of a search, opened from the top of the list: the browser
    // comes back to the entry before it among those the search shows.
    await search("f05");
    await scrollTo(0);
    out.lastInView = inView(item("f0598.txt"));
    click(item("f0599.txt"), {});
    out.textOpened = await until(() => document.body.classList.contains("is-text-only"));
    rightClick(item("f0599.txt"));
    $("#fs-context-delete").click();
    await until(() => !$("#fs-delete-overlay").hidden);
    $("#fs-delete-submit").click();
    // The last of the shown entries: it comes into view at the list's end.
    out.neighbour = await until(() => !document.body.classList.contains("is-text-only") && item("f0599.txt") === undefined) &&
        await until(() => item("f0598.txt") !== undefined && inView(item("f0598.txt")));
    await search("");

    const thumbsAsked = async () => (await s.invoke("test.call_log")).slice(logged)
        .filter((c) => c.command === "get_video_thumbnail").map((c) => c.args.path.slice(-6));
    await scrollTo(0);
    $("#file-browser-view-icons").click();
    await frames();
    const tops = items().slice(0, 3).map((i) => Math.round(i.getBoundingClientRect().top));
    out.iconsRow = tops.length === 3 && tops[0] === tops[1] && tops[1] === tops[2] && items().length < 1000;
    out.topThumb = await until(() => item("a.webm")?.classList.contains("has-thumb"));
    await sleep(300);
    out.askedAtTop = await thumbsAsked();
    await scrollTo(list.scrollHeight);
    out.iconsLast = item("z.webm") !== undefined && inView(item("z.webm"));
    out.bottomThumb = await until(() => item("z.webm")?.classList.contains("has-thumb"));
    $("#file-browser-view-list").click();
    await frames();

    // A text far down opened and closed again: the list comes back centred on it.
    await scrollTo(list.scrollHeight * 0.7);
    const far = items().find(inView);
    const name = far.querySelector(".file-browser-name").textContent;
    click(far, {});
    out.opened = await until(() => document.body.classList.contains("is-text-only"));
    await scrollTo(0);
    $("#media-back").click();
    out.centred = await until(() => { const el = item(name); if (el === undefined || !inView(el)) return false;
      const a = el.getBoundingClientRect(); const b = list.getBoundingClientRect();
      return Math.abs((a.top + a.bottom) / 2 - (b.top + b.bottom) / 2) < a.height; });
    return out;
  )";

// Switching the interface language reloads the page in the other language and keeps the
// browser's folder, the open video, its sentence panel and the volume.
constexpr const char* kLanguageSwitch = R"(
    const out = {ok: true};
    await atDesktop();
    const inPlayer = async (body) => s.invoke("test.run_in_view", {label: "player-1",
        script: `const $ = (q) => document.querySelector(q); ${body}`}).catch(() => null);
    const started = `return document.documentElement.hasAttribute("data-started") ? document.documentElement.lang : null;`;
    // The browser's own button opens the player window.
    $("#file-browser-open-new").click();
    // A view that isn't there never answers: the window is listed first.
    out.opened = await until(async () => (await s.invoke("window.list")).includes("player-1") &&
        (await inPlayer(started)) === "ja");
    if (!out.opened) return out;
    const entry = (name) => `[...document.querySelectorAll("#file-browser-list .file-browser-item")].find((i) => i.querySelector(".file-browser-name").textContent === "${name}")`;
    await until(async () => await inPlayer(`const i = ${entry("lessons")}; if (i) i.click(); return !!i;`));
    out.inFolder = await until(async () => await inPlayer(`const i = ${entry("talk.webm")}; if (i) i.click(); return !!i;`));
    // The file by the name the page shows: under load the player may fall back to a converted
    // copy of the same file, whose address differs.
    const state = `const v = $("#video"); return {
        folder: $("#file-browser-path").textContent,
        file: $("#filename").textContent === "talk.webm" && v.readyState >= 1,
        panel: !$("#video-study-panel").hidden,
        rows: document.querySelectorAll("#video-study-panel .audio-transcript-row").length};`;
    // What a step that never came saw instead, for the failure's message.
    const seen = `const v = $("#video"); return {name: $("#filename").textContent, src: v.currentSrc,
        readyState: v.readyState, status: $("#status").textContent,
        button: $("[data-toolbar-id='transcript']")?.disabled, dialog: !$("#transcript-overlay").hidden,
        panel: !$("#video-study-panel").hidden};`;
    const reach = async (test) => (await until(async () => await test(await inPlayer(state)))) ? await inPlayer(state) : {seen: await inPlayer(seen)};
    await until(async () => (await inPlayer(state))?.file === true);
    // Under load the player may still swap in a converted copy after the file first loaded; a
    // press meanwhile opens the transcription dialog instead of the panel. Press again (after
    // closing that dialog) until the panel shows.
    const openPanel = `const b = $("[data-toolbar-id='transcript']");
        if (!$("#transcript-overlay").hidden) window.dispatchEvent(new KeyboardEvent("keydown", {key: "Escape", bubbles: true, cancelable: true}));
        else if ($("#video-study-panel").hidden && $("#video").readyState >= 1 && !b.disabled) b.click();
        return null;`;
    out.before = await reach(async (now) => now?.rows === 1 || (await inPlayer(openPanel)));
    await inPlayer(`const volume = $("#volume"); volume.value = "40"; volume.dispatchEvent(new Event("input")); return null;`);
    await inPlayer(`setTimeout(() => document.querySelector('input[name="ui-language"][value="en"]').click(), 0); return null;`);
    // Only the new page is in English: what follows is read from it, never from the old one.
    out.english = await until(async () => (await inPlayer(started)) === "en");
    out.after = await reach((now) => now?.rows === 1 && now.file);
    out.volume = await inPlayer(`return [$("#volume").value, Math.round($("#video").volume * 100), $("#video").muted];`);
    return out;
  )";

// One start at a Desktop holding each case's files, every case starting from the Desktop's list;
// the language switch comes last, as it reloads the pages.
TEST_F(FileBrowserTest, TextCursorImageListLongFolderAndALanguageSwitchFromOneStart) {
  const fs::path desk = home / "Desktop";
  fs::create_directories(desk);
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    dir.write(std::string("home/Desktop/") + name, "x\n");
  dir.write("home/Desktop/wide.txt", utf16le("one\r\ntwo\r\n"));
  const std::string sjis = "\x93\xFA\x96\x7B\x8C\xEA\r\n";
  dir.write("home/Desktop/sjis.txt", sjis);
  const fs::path png = dir / "arrow.png";
  ASSERT_TRUE(test::make_media(
      {"-f", "lavfi", "-i", "color=c=red:size=32x32", "-frames:v", "1", png.string()}));
  const std::string data = test::read_file(png);
  // A one-image cursor container holding the PNG.
  std::string cur("\0\0\2\0\1\0\x20\x20\0\0\1\0\1\0", 14);
  for (std::uint32_t v : {static_cast<std::uint32_t>(data.size()), 22u}) {
    for (int i = 0; i < 4; ++i) cur += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  dir.write("home/Desktop/arrow.cur", cur + data);
  const fs::path pics = home / "Desktop" / "a" / "pics";
  fs::create_directories(pics);
  for (const char* name : {"p1.png", "p2.png", "p3.png", "p4.png", "p5.png"}) {
    ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "color=c=blue:size=64x48", "-frames:v", "1",
                                  (pics / name).string()}));
  }
  const fs::path many = home / "Desktop" / "many";
  fs::create_directories(many);
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10:duration=2",
                                "-c:v", "libvpx", "-deadline", "realtime", "-b:v", "50k",
                                (many / "a.webm").string()}));
  fs::copy_file(many / "a.webm", many / "z.webm");
  fs::create_directories(many / "sub");
  for (int i = 0; i < 1000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%04d.txt", i);
    dir.write("home/Desktop/many/" + std::string(name), "x\n");
  }
  const fs::path lessons = home / "Desktop" / "lessons";
  fs::create_directories(lessons);
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10:duration=6",
                                "-c:v", "libvpx", "-deadline", "realtime", "-b:v", "50k",
                                (lessons / "talk.webm").string()}));
  dir.write("home/Desktop/lessons/talk.srt", "1\n00:00:00,500 --> 00:00:02,000\nHello there.\n");
  json r = run(R"(
    const desk = )" +
               json(desk.string()).dump() + R"(;
    const pics = )" +
               json(pics.string()).dump() + R"(;
    const lessons = )" +
               json(lessons.string()).dump() + R"(;
    // Leaves what the case before left open (closing it reopens its folder) and lists the
    // Desktop in the list view, once no listing asked before comes after it.
    const atDesktop = async () => {
      $("#media-back").click();
      $("#file-browser-view-list").click();
      const place = () => Array.from(document.querySelectorAll(".file-browser-place")).find((b) => b.dataset.path === desk);
      let asked = -Infinity, since = null;
      await until(() => {
        const now = performance.now();
        if ($("#file-browser-path").textContent !== desk || items().length === 0) {
          since = null;
          if ($("#file-browser-path").textContent !== desk && now - asked > 500) {
            asked = now;
            place()?.click();
          }
          return false;
        }
        since ??= now;
        return now - since >= 300;
      });
      $("#status").textContent = "";
    };
  )" +
               test::cases_in_one_launch({
                   {"TextEditorKeepsEncodingAndLineEnds", kTextEditor},
                   {"CursorFileShowsAsAPicture", kCursorFile},
                   {"ImageListDragShowsTheMoveDialog", kImageListDrag},
                   {"LongFolderDrawsTheRowsInView", kLongFolder},
                   {"ALanguageSwitchKeepsTheFolderTheFileAndTheSentencePanel", kLanguageSwitch},
               }));
  test::expect_case(r, "TextEditorKeepsEncodingAndLineEnds", [&](const json& c) {
    EXPECT_TRUE(c.value("opened", false)) << c;
    EXPECT_EQ(c["loaded"], json({"one\ntwo\n", "wide.txt", true, false, true})) << c;
    EXPECT_EQ(c["dirtySave"], false) << c;
    EXPECT_EQ(c["backToClean"], true) << c;
    EXPECT_TRUE(c.value("kept", false)) << c;
    EXPECT_TRUE(c.value("saved", false)) << c;
    EXPECT_TRUE(c.value("back", false)) << c;
    EXPECT_EQ(c["sjis"], json({true, false, true})) << c;
    EXPECT_EQ(c["deletedBoth"], json({"2 件を削除しました", true, false})) << c;
    EXPECT_FALSE(fs::exists(desk / "a.txt"));
    EXPECT_FALSE(fs::exists(desk / "b.txt"));
    EXPECT_TRUE(fs::exists(desk / "c.txt"));
    EXPECT_EQ(test::read_file(desk / "wide.txt"), utf16le("one\r\ntwo\r\nthree\r\n"));
    EXPECT_EQ(test::read_file(desk / "sjis.txt"), sjis);
  });
  test::expect_case(r, "CursorFileShowsAsAPicture", [&](const json& c) {
    EXPECT_TRUE(c.value("thumb", false)) << c;
    EXPECT_EQ(c["shown"], "arrow.cur") << c;
    ASSERT_EQ(c["bars"].size(), 2u) << c;
    for (const auto& colour : c["bars"]) {
      const std::string hex = colour.is_string() ? colour.get<std::string>() : "#ffffff";
      for (int at : {1, 3, 5}) EXPECT_LT(std::stoi(hex.substr(at, 2), nullptr, 16), 0x60) << c;
    }
    EXPECT_TRUE(c.value("again", false)) << c;
    EXPECT_EQ(c["calls"], 1) << c;
  });
  test::expect_case(r, "ImageListDragShowsTheMoveDialog", [&](const json& c) {
    EXPECT_TRUE(c.value("opened", false)) << c;
    EXPECT_EQ(c["menu"], json({json({"rename", "delete"}), true})) << c;
    EXPECT_EQ(c["renameField"], json({true, 0, 2})) << c;
    EXPECT_EQ(c["renameTyped"], "x.png") << c;
    EXPECT_EQ(c["ctrl"], json({"p2.png", "p3.png"})) << c;
    EXPECT_EQ(c["shift"], json({"p3.png", "p4.png", "p5.png"})) << c;
    EXPECT_EQ(c["toBrowser"], json({json({"p5.png"}), json({"p5.png"})})) << c;
    EXPECT_EQ(c["toImages"], json({json({"p4.png"}), json({"p4.png"})})) << c;
    EXPECT_TRUE(c.value("gapIsList", false)) << c;
    EXPECT_TRUE(c.value("bandCleared", false)) << c;
    EXPECT_EQ(c["band"], json({"p3.png", "p4.png"})) << c;
    EXPECT_TRUE(c.value("bandEnded", false)) << c;
    EXPECT_EQ(c["asked"], "2 件の項目を削除しますか？\nこの操作は取り消せません。") << c;
    EXPECT_EQ(c["deleted"], true) << c;
    EXPECT_EQ(c["left"], json({"p1.png", "p2.png", "p5.png"})) << c;
    EXPECT_EQ(c["afterDelete"], json::array()) << c;
    EXPECT_TRUE(c.value("stillShown", false)) << c;
    EXPECT_FALSE(fs::exists(pics / "p3.png"));
    EXPECT_FALSE(fs::exists(pics / "p4.png"));
    EXPECT_TRUE(fs::exists(pics / "p5.png"));
    EXPECT_TRUE(c.value("dialog", false)) << c;
    EXPECT_NE(std::find(c["labels"].begin(), c["labels"].end(), "一つ上のフォルダ"),
              c["labels"].end())
        << c;
    EXPECT_EQ(c["upPath"], (home / "Desktop" / "a").string()) << c;
    EXPECT_TRUE(c.value("highlighted", false)) << c;
    EXPECT_TRUE(c.value("closed", false)) << c;
    EXPECT_EQ(c["moved"], "移動しました: p1.png") << c;
    EXPECT_TRUE(c.value("reopened", false)) << c;
    EXPECT_TRUE(fs::exists(home / "Desktop" / "a" / "p1.png"));
    EXPECT_FALSE(fs::exists(pics / "p1.png"));
  });
  test::expect_case(r, "LongFolderDrawsTheRowsInView", [&](const json& c) {
    EXPECT_GT(c.value("listed", 0), 0) << c;
    EXPECT_LT(c.value("listed", 1000), 1000) << c;
    EXPECT_TRUE(c.value("fullHeight", false)) << c;
    EXPECT_TRUE(c.value("firstInView", false)) << c;
    EXPECT_TRUE(c.value("last", false)) << c;
    EXPECT_EQ(c["range"], "削除（991 件）") << c;
    EXPECT_EQ(c["band"], json({true, true})) << c;
    EXPECT_EQ(c["narrowed"],
              json({100, true, "検索結果: フォルダ 0・ファイル 100（全 1003 件中）"}))
        << c;
    EXPECT_TRUE(c.value("widened", false)) << c;
    EXPECT_FALSE(c.value("subDrawn", true)) << c;
    EXPECT_EQ(c.value("deleteAsk", json()),
              "フォルダ「sub」を削除しますか？\nこの操作は取り消せません。")
        << c;
    EXPECT_FALSE(c.value("lastInView", true)) << c;
    EXPECT_TRUE(c.value("textOpened", false)) << c;
    EXPECT_TRUE(c.value("neighbour", false)) << c;
    EXPECT_FALSE(fs::exists(many / "f0599.txt"));
    EXPECT_TRUE(c.value("iconsRow", false)) << c;
    EXPECT_TRUE(c.value("iconsLast", false)) << c;
    EXPECT_TRUE(c.value("topThumb", false)) << c;
    EXPECT_EQ(c["askedAtTop"], json({"a.webm"})) << c;
    EXPECT_TRUE(c.value("bottomThumb", false)) << c;
    EXPECT_TRUE(c.value("opened", false)) << c;
    EXPECT_TRUE(c.value("centred", false)) << c;
  });
  test::expect_case(
      r, "ALanguageSwitchKeepsTheFolderTheFileAndTheSentencePanel", [&](const json& c) {
        EXPECT_TRUE(c.value("opened", false)) << c;
        EXPECT_TRUE(c.value("inFolder", false)) << c;
        const json kept = {
            {"folder", lessons.string()}, {"file", true}, {"panel", true}, {"rows", 1}};
        EXPECT_EQ(c["before"], kept) << c;
        EXPECT_TRUE(c.value("english", false)) << c;
        EXPECT_EQ(c["after"], kept) << c;
        EXPECT_EQ(c["volume"], json({"40", 40, false})) << c;
      });
}

}  // namespace
