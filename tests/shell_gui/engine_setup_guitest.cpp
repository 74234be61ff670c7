// The engine set-up dialog in the real application: what it offers with and without a folder to
// import from, a failed download, an import to the end, and the ready flag afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "config/identity.h"
#include "support/app_script.h"
#include "support/engine_fixture.h"
#include "support/test_support.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

// clang-format off
constexpr const char* kEngineSetupScript = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (test) => {
    for (let i = 0; i < 3000; i++) { if (await test()) return true; await sleep(20); }
    return false;
  };
  await until(() => document.documentElement.hasAttribute("data-started"));
  const src = document.querySelector("script[type=module]").getAttribute("src");
  const { engineSetup: es } = await import(src);
  const el = (sel) => document.querySelector(sel);
  const button = (n) => el(".es-actions .es-button:nth-child(" + n + ")");
  const view = () => ({
    open: !el(".es-overlay").hidden,
    importHidden: button(1).hidden,
    downloadPrimary: button(2).classList.contains("is-primary"),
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
  const second = es.ensureEngineReady(FIXTURE, (t) => errors.push(t));
  out.firstAnswer = await first;
  await sleep(50);
  out.withFolder = view();
  // Downloading fails at once in a build without download records; the dialog stays open.
  button(2).click();
  await until(() => !button(1).disabled && el(".es-status").textContent.includes("llama"));
  out.afterDownload = view();
  const statuses = new Set();
  const watch = new MutationObserver(() => statuses.add(el(".es-status").textContent));
  watch.observe(el(".es-status"), { childList: true, characterData: true, subtree: true });
  button(1).click();
  out.secondAnswer = await second;
  watch.disconnect();
  out.statuses = [...statuses];
  out.afterImport = view();
  out.ready = es.isEngineReady();
  out.third = await es.ensureEngineReady(null);
  out.errors = errors;
  return out;
)JS";
// clang-format on

TEST(EngineSetupDialog, OffersImportOrDownloadAndImports) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
  test::TempDir dir;
  for (const char* d : {"data", "cache", "runtime"}) fs::create_directories(dir / d);
  chmod((dir / "runtime").c_str(), 0700);
  fs::create_directories(dir / "home");
  // An engine folder the user chose, laid out as another machine recorded it.
  test::install_engine_standin(dir / "chosen");
  const std::string script =
      "const FIXTURE = " + json((dir / "chosen").string()).dump() + ";\n" + kEngineSetupScript;
  auto file = dir.write("script.js", script);
  auto app = test::run_app_script(
      dir,
      {"env", "HOME=" + (dir / "home").string(),
       "MIRAVANE_TEST_ENGINE_RUNTIME=", "MIRAVANE_TEST_ENGINE_MODEL=", "timeout", "-k", "10", "240",
       MIRAVANE_APP_PATH, "--test-script=" + file.string(), "--test-view=main"},
      "en");
  const json& r = app.result;
  ASSERT_TRUE(r.is_object() && r.value("ok", false)) << app.out << app.errors;

  EXPECT_EQ(r["noFolder"]["open"], true);
  EXPECT_EQ(r["noFolder"]["role"], "dialog");
  EXPECT_EQ(r["noFolder"]["importHidden"], true);
  EXPECT_EQ(r["noFolder"]["downloadPrimary"], true);
  EXPECT_EQ(r["noFolder"]["source"], "");
  EXPECT_EQ(r["noFolder"]["cancel"], "Cancel");
  EXPECT_EQ(r["firstAnswer"], false);

  const std::string chosen = (dir / "chosen").string();
  EXPECT_EQ(r["withFolder"]["importHidden"], false);
  EXPECT_EQ(r["withFolder"]["downloadPrimary"], false);
  EXPECT_EQ(r["withFolder"]["source"],
            "Found a Orrindel folder. The engine will be copied from it (no download):\n" + chosen);
  EXPECT_TRUE(
      r["withFolder"]["status"].get<std::string>().starts_with("Press Import. This uses about "))
      << r["withFolder"];
  // The size of the released engine, whatever this build's download records hold.
  EXPECT_EQ(r["withFolder"]["download"], "Download (about 0.5 GB)");

  // A build without download records says so and points to the import; no build setting.
  EXPECT_EQ(r["afterDownload"]["open"], true);
  EXPECT_EQ(r["afterDownload"]["status"],
            "Download failed (llama.cpp): This build can't download the translation engine. An "
            "engine folder can be imported instead: choose it with \"Choose folder\" in the Live "
            "stream translation window.")
      << r["afterDownload"];
  EXPECT_EQ(r["afterDownload"]["cancel"], "Cancel");

  EXPECT_EQ(r["secondAnswer"], true);
  EXPECT_EQ(r["afterImport"]["open"], false);
  EXPECT_EQ(r["ready"], true);
  EXPECT_EQ(r["third"], true);
  EXPECT_EQ(r["errors"], json::array());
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
