// The engine set-up dialog in the real application, in a build that cannot download: the folder
// choice offered in the dialog, a folder without an engine, an import to the end, and the ready
// flag afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/identity.h"
#include "shell_gui/main_window_launch.h"
#include "support/app_script.h"
#include "support/engine_fixture.h"
#include "support/test_support.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

// clang-format off
// After the shared waits.
constexpr const char* kEngineSetupScript = R"JS(
  const until = waits({tries: 3000});
  await until(() => document.documentElement.hasAttribute("data-started"));
  const src = document.querySelector("script[type=module]").getAttribute("src");
  const { engineSetup: es } = await import(src);
  const el = (sel) => document.querySelector(sel);
  const button = (n) => el(".es-actions .es-button:nth-child(" + n + ")");
  const view = () => ({
    open: !el(".es-overlay").hidden,
    importHidden: button(1).hidden,
    downloadHidden: button(2).hidden,
    importText: button(1).textContent,
    download: button(2).textContent,
    importDisabled: button(1).disabled,
    source: el(".es-source").textContent,
    status: el(".es-status").textContent,
    cancel: button(3).textContent,
    role: el(".es-dialog").getAttribute("role"),
  });
  const out = { ok: true };
  const errors = [];
  const first = es.ensureEngineReady(null, (t) => errors.push(t));
  await until(() => el(".es-overlay") && !el(".es-overlay").hidden);
  out.noFolder = view();
  // This build has no download records: the dialog says so and offers the folder choice itself.
  // A chosen folder without an engine is said; a cancelled choice changes nothing.
  const s = window.__MIRAVANE__;
  await s.invoke("test.answer_open_dialog", {path: EMPTY});
  button(1).click();
  await until(() => el(".es-status").textContent !== "");
  out.emptyChosen = view();
  await s.invoke("test.answer_open_dialog", {});
  button(1).click();
  await sleep(300);
  out.cancelled = view();
  const statuses = new Set();
  const watch = new MutationObserver(() => statuses.add(el(".es-status").textContent));
  watch.observe(el(".es-status"), { childList: true, characterData: true, subtree: true });
  await s.invoke("test.answer_open_dialog", {path: FIXTURE});
  button(1).click();
  out.firstAnswer = await first;
  watch.disconnect();
  out.statuses = [...statuses];
  out.afterImport = view();
  // A folder the caller already knows is offered at once.
  out.ready = es.isEngineReady();
  out.second = await es.ensureEngineReady(null);
  out.errors = errors;
  return out;
)JS";
// clang-format on

TEST(EngineSetupDialog, WithoutDownloadsOffersTheFolderChoiceAndImports) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
  test::TempDir dir;
  // The temporary directory is new for this test, so no engine imported by an earlier run can make
  // the first check pass without a dialog.
  for (const char* d : {"data", "cache", "runtime"}) fs::create_directories(dir / d);
  chmod((dir / "runtime").c_str(), 0700);
  // Passed as HOME below, which keeps the run away from the home folder of whoever starts the
  // test.
  fs::create_directories(dir / "home");
  // An engine folder the user chose, laid out as another machine recorded it.
  test::install_engine_standin(dir / "chosen");
  // The folder exists but holds nothing, so the refusal is about the engine and not about a path
  // that can't be found.
  fs::create_directories(dir / "empty");
  // The two paths become JavaScript constants through JSON quoting. The shared waits must come
  // before the script body, whose first statement calls them.
  const std::string script = "const FIXTURE = " + json((dir / "chosen").string()).dump() +
                             ";\nconst EMPTY = " + json((dir / "empty").string()).dump() + ";\n" +
                             test::kWaits + kEngineSetupScript;
  auto file = dir.write("script.js", script);
  // The whole dialog sequence runs in one launch, under a limit of 240 seconds with a kill 10
  // seconds later. An answer that never comes therefore ends as a missing result, not as a hanging
  // test.
  auto app = test::run_app_script(
      dir,
      {"env", "HOME=" + (dir / "home").string(),
       "MIRAVANE_TEST_ENGINE_RUNTIME=", "MIRAVANE_TEST_ENGINE_MODEL=", "timeout", "-k", "10", "240",
       MIRAVANE_APP_PATH, "--test-script=" + file.string(), "--test-view=main"},
      "en");
  // The script returns its object only at its very end, so an ok result means that all the steps
  // were reached. This has to be asserted first: r is const, and reading a missing key of a const
  // json object with [] is not allowed.
  const json& r = app.result;
  ASSERT_TRUE(r.is_object() && r.value("ok", false)) << app.out << app.errors;

  // Taken after the check was called without a folder and before any button was pressed.
  EXPECT_EQ(r["noFolder"]["open"], true);
  EXPECT_EQ(r["noFolder"]["role"], "dialog");
  EXPECT_EQ(r["noFolder"]["importHidden"], false);
  EXPECT_EQ(r["noFolder"]["importText"], "Choose folder");
  EXPECT_EQ(r["noFolder"]["downloadHidden"], true);
  EXPECT_EQ(r["noFolder"]["source"],
            "This build can't download the translation engine. Choose the Orrindel folder to "
            "import the engine from it.");
  EXPECT_EQ(r["noFolder"]["status"], "");
  EXPECT_EQ(r["noFolder"]["cancel"], "Cancel");

  // The dialog stays open after the refusal, and the check that opened it is still waiting for its
  // answer.
  EXPECT_EQ(r["emptyChosen"]["open"], true);
  EXPECT_EQ(r["emptyChosen"]["status"],
            "This folder has no translation engine:\n" + (dir / "empty").string());
  EXPECT_EQ(r["emptyChosen"]["importText"], "Choose folder");
  // Compares all ten fields of the snapshot, so a cancelled choice must leave even the earlier
  // refusal on the status line and the button as usable as before.
  EXPECT_EQ(r["cancelled"], r["emptyChosen"]);

  const std::string chosen = (dir / "chosen").string();
  // This is the answer of the one call made at the start. It outlasted the refused folder and the
  // cancelled choice, and settled only with the import.
  EXPECT_EQ(r["firstAnswer"], true);
  // The closed overlay is hidden but still in the page, which is why its texts can be read after
  // the import.
  EXPECT_EQ(r["afterImport"]["open"], false);
  EXPECT_EQ(r["afterImport"]["source"],
            "Found a Orrindel folder. The engine will be copied from it (no download):\n" + chosen);
  EXPECT_EQ(r["ready"], true);
  // Asked again without a folder, the check now answers true from the imported engine, with no
  // further dialog choice provided for it.
  EXPECT_EQ(r["second"], true);
  // The list holds whatever was handed to the callback of the first call. The refused folder is
  // told in the dialog alone, so nothing may arrive here.
  EXPECT_EQ(r["errors"], json::array());
  // The statuses are the distinct texts an observer saw from the choice of the folder to the
  // answer. It is told of changes in batches and reads the current text, so a step replaced at
  // once can be missed; the test asks for just this one. The comparison stops after the fixed
  // beginning, leaving the rest of the line open.
  bool saw_step = false;
  for (const auto& s : r["statuses"]) {
    if (s.get<std::string>().starts_with("3/3 Copying the translation template… ")) saw_step = true;
  }
  EXPECT_TRUE(saw_step) << r["statuses"];

  // The own engine root now reads.
  EXPECT_TRUE(fs::exists(dir / "data" / config::kToolsFolderName / "live-translate" / "data" /
                         "engine" / "installation.json"));
}

}  // namespace
