// Every catalogued command through the real invoke tool with an empty argument object, on a
// fresh home and data folders, with every download address aimed at a closed loopback port: each
// answers in time, none is unknown to the dispatcher, a missing first argument answers the
// dispatcher's own text, and nothing is written outside the XDG folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/catalogue.h"
#include "platform/process.h"
#include "support/engine_fixture.h"
#include "support/test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

// An optional kind not listed here counts as required, and the sweep would then demand a
// missing-key answer from commands that begin with it.
bool is_optional(ArgKind kind) {
  return kind == ArgKind::OptionalText || kind == ArgKind::OptionalBool ||
         kind == ArgKind::OptionalRecord || kind == ArgKind::OptionalCheckedValue;
}

// The missing-key answer when the command's first argument is required and read by key.
std::optional<std::string> missing_first_key_answer(const CommandSpec& spec) {
  // No fixed text is predicted for these commands, so the sweep holds them only to its general
  // checks.
  if (spec.raw_body || spec.args.empty() || is_optional(spec.args.front().kind)) {
    return std::nullopt;
  }
  const std::string key = spec.args.front().key, name(spec.name);
  // For command c with first key k this gives: ERR invalid args `k` for command `c`: command c
  // missing required key k.
  return "ERR invalid args `" + key + "` for command `" + name + "`: command " + name +
         " missing required key " + key;
}

// Every entry below `dir`, relative to it.
std::vector<std::string> entries_under(const fs::path& dir) {
  // Folders are listed as well as files, so even an empty folder left behind shows up. Symbolic
  // links are listed but not followed.
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out.push_back(fs::relative(e.path(), dir).string());
  }
  return out;
}

// The exit code stays -1 when the child can't be started or waited for, or ends by a signal, so -1
// never passes for an answer of the tool.
struct SweepRun {
  int exit_code = -1;
  std::string out, last_line;
};

// One run of the tool from `dir/work`, with home, XDG and temporary folders inside `dir` and no
// address outside 127.0.0.1.
SweepRun run_sweep_tool(const test::TempDir& dir, const std::string& command) {
  // The sweep compares these names exactly with what it finds afterwards, so a folder added here
  // must be added to its expected lists too. Folders that already exist are accepted, which lets
  // several runs share one `dir`.
  for (const char* d :
       {"home", "work", "xdg/data", "xdg/cache", "xdg/config", "xdg/runtime", "tmp"}) {
    fs::create_directories(dir / d);
  }
  // The XDG rules ask for a runtime folder that only its owner can enter, while create_directories
  // leaves the mode to the umask.
  chmod((dir / "xdg/runtime").c_str(), 0700);
  const std::string closed = "127.0.0.1:" + std::to_string(test::free_loopback_port());
  const std::string no_digest(64, '0');
  platform::SpawnOptions options{
      .argv = {MIRAVANE_INVOKE_PATH, "--timeout", "20", command, "{}"},
      .out = platform::Stdio::Pipe,
      .cwd = (dir / "work").string(),
      .env = {
          {"HOME", (dir / "home").string()},
          {"XDG_DATA_HOME", (dir / "xdg/data").string()},
          {"XDG_CACHE_HOME", (dir / "xdg/cache").string()},
          {"XDG_CONFIG_HOME", (dir / "xdg/config").string()},
          {"XDG_RUNTIME_DIR", (dir / "xdg/runtime").string()},
          {"TMPDIR", (dir / "tmp").string()},
          {"MIRAVANE_TEST_OPENER", "/bin/true"},
          {"MIRAVANE_TEST_CONNECT_TO", closed},
          {"MIRAVANE_TEST_FFMPEG_URL", "http://" + closed + "/ffmpeg.zip"},
          {"MIRAVANE_TEST_WHISPER_MODEL_URL", "http://" + closed + "/model.bin"},
          {"MIRAVANE_TEST_UPSCALE_ENGINE_URL", "http://" + closed + "/engine.zip"},
          {"MIRAVANE_TEST_ENGINE_RUNTIME", "http://" + closed + "/server.tar.gz 1 " + no_digest},
          {"MIRAVANE_TEST_ENGINE_MODEL", "http://" + closed + "/model.gguf 1 " + no_digest},
          {"MIRAVANE_TEST_YOUTUBE_ORIGIN", "http://" + closed},
          {"MIRAVANE_TEST_TRANSLATION_PORT", std::to_string(test::free_loopback_port())},
          {"MIRAVANE_TEST_SPEECH_PORT", std::to_string(test::free_loopback_port())},
          {"MIRAVANE_TEST_BRIDGE_PORT", std::to_string(test::free_loopback_port())},
      }};
  SweepRun run;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) {
    // ASSERT macros return nothing and can't be used in a function with a result, so the failure
    // is recorded and the default run is returned.
    ADD_FAILURE() << child.error();
    return run;
  }
  // The pipe is drained before the wait: a child with more output than the pipe holds would block
  // on writing and never exit.
  if (auto out = platform::read_all(child->stdout_pipe().get())) run.out = *out;
  if (auto status = child->wait(); status && status->exited) run.exit_code = status->code;
  std::string text = run.out;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // The trailing newlines are gone by now, or the last line would come out empty. "log\nOK 1\n"
  // gives "OK 1", text without a newline is taken whole, and no output gives "".
  run.last_line = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  return run;
}

class InvokeSweep : public testing::TestWithParam<const CommandSpec*> {};

// Runs once for each catalogued command, in a fresh folder, so anything found there afterwards
// comes from that command alone.
TEST_P(InvokeSweep, AnswersAnEmptyObjectWithinTheLimit) {
  const CommandSpec& spec = *GetParam();
  const std::string name(spec.name);
  test::TempDir dir;
  auto run = run_sweep_tool(dir, name);

  EXPECT_NE(run.last_line, "ERR Command " + name + " not found") << name;
  // Both codes count as an answer, since many commands may rightly refuse an empty object. What
  // fails is any other code, or the -1 of a run without a normal exit.
  EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1)
      << name << " did not answer within 20 s (exit " << run.exit_code << "):\n"
      << run.out;
  // "OK" is matched without a blank after it, so a bare OK passes too, while ERR must be followed
  // by one.
  EXPECT_TRUE(run.last_line.starts_with("OK") || run.last_line.starts_with("ERR ")) << run.out;
  if (auto expected = missing_first_key_answer(spec)) EXPECT_EQ(run.last_line, *expected);

  EXPECT_EQ(entries_under(dir / "home"), std::vector<std::string>{})
      << name << " wrote into the home folder";
  EXPECT_EQ(entries_under(dir / "work"), std::vector<std::string>{})
      << name << " wrote into the working folder";
  // Only the names at the top are compared, so commands may write freely inside tmp. The iterator
  // gives no fixed order, hence the sort.
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(dir.path())) top.push_back(e.path().filename());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"home", "tmp", "work", "xdg"})) << name;
  // The same check one level down: the four folders may fill up, but nothing may appear beside
  // them.
  std::vector<std::string> xdg;
  for (const auto& e : fs::directory_iterator(dir / "xdg")) xdg.push_back(e.path().filename());
  std::sort(xdg.begin(), xdg.end());
  EXPECT_EQ(xdg, (std::vector<std::string>{"cache", "config", "data", "runtime"})) << name;
}

// The pointers are kept as test parameters, so the catalogue's entries must stay in place until
// the tests have run.
std::vector<const CommandSpec*> catalogued() {
  std::vector<const CommandSpec*> out;
  for (const auto& spec : command_catalogue()) out.push_back(&spec);
  return out;
}

// The command name becomes the end of the test name, so a failure names its command and a filter
// can pick one. GoogleTest needs these names unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Catalogue, InvokeSweep, testing::ValuesIn(catalogued()),
                         [](const auto& info) { return std::string(info.param->name); });

// Pins the exact text that the sweep compares against. If the wording changed, the sweep's
// inequality would hold for every command and prove nothing, but this test would fail.
TEST(InvokeSweepUnknown, AnUnknownNameAnswersNotFound) {
  test::TempDir dir;
  for (const std::string name : {"start_upscale_now", "window.list", "Take_open_paths"}) {
    EXPECT_EQ(run_sweep_tool(dir, name).last_line, "ERR Command " + name + " not found");
  }
}

}  // namespace
}  // namespace mv
