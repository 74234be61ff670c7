// The real application under X (scripts/test starts Xvfb): each test runs one page script
// through the test hook with its own data, cache and runtime folders.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "platform/process.h"
#include "support/rights_report.h"
#include "support/test_support.h"

namespace {

using namespace mv;
using nlohmann::json;
namespace fs = std::filesystem;

// What one launch left behind. exit_code stays -1 when the app could not be started or did not end
// by a normal exit, so it can't be mistaken for a real code.
struct AppRun {
  int exit_code = -1;
  std::string out, err;
  json result;  // the TEST-RESULT payload, null when none was printed
};

// Starts the app as a child process and collects its output. The folders belong to the fixture, so
// each test starts with fresh ones, while several runs inside one test share data, cache and
// runtime state.
class AppTest : public testing::Test {
 protected:
  // Skipping here keeps the test body from running at all. The runtime folder gets mode 0700
  // because the app's choice of instance folder turns down one that others can enter.
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
    for (const char* d : {"data", "cache", "runtime"}) fs::create_directories(dir / d);
    chmod((dir / "runtime").c_str(), 0700);
  }

  // `launcher`: a program that sets the app's rights, then starts it.
  AppRun run(const std::string& script, std::vector<std::pair<std::string, std::string>> env = {},
             const std::vector<std::string>& launcher = {}) {
    auto file = dir.write("script.js", script);
    // A generous guard: the app must never hang a test run.
    std::vector<std::string> argv = {"timeout", "-k", "10", "150"};
    // The order is timeout, then the launcher, then the app, so the time limit also covers the
    // launcher. timeout asks the app to stop after 150 seconds and kills it 10 seconds later if it
    // is still there.
    argv.insert(argv.end(), launcher.begin(), launcher.end());
    argv.insert(argv.end(),
                {MIRAVANE_APP_PATH, "--test-script=" + file.string(), "--test-view=main"});
    // Standard error goes to a file while standard output is a pipe. With two pipes read one after
    // the other, the app could block on the full second one while this side waits for the first to
    // end.
    platform::SpawnOptions options{.argv = argv,
                                   .out = platform::Stdio::Pipe,
                                   .err_file = (dir / "stderr.txt").string(),
                                   .env = {{"XDG_DATA_HOME", (dir / "data").string()},
                                           {"XDG_CACHE_HOME", (dir / "cache").string()},
                                           {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
                                           {"LANGUAGE", "en"}}};
    options.env.insert(options.env.end(), env.begin(), env.end());
    AppRun r;
    auto child = platform::ChildProcess::spawn(options);
    if (!child) {
      ADD_FAILURE() << child.error();
      return r;
    }
    // Output is read to its end before waiting for the exit; waiting first could hang both sides
    // once the app had filled the pipe.
    if (auto out = platform::read_all(child->stdout_pipe().get())) r.out = *out;
    if (auto status = child->wait(); status && status->exited) r.exit_code = status->code;
    std::ifstream err(dir / "stderr.txt");
    r.err.assign(std::istreambuf_iterator<char>(err), {});
    std::istringstream lines(r.out);
    // The prefix is 12 characters long, so the rest of the line is the JSON. Parsing is told not
    // to throw: bad JSON gives a discarded value, which is neither null nor an object. If several
    // such lines appear, the last one counts.
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("TEST-RESULT ")) r.result = json::parse(line.substr(12), nullptr, false);
    }
    return r;
  }

  // Runs a script that must report ok, and answers its result.
  json run_ok(const std::string& script) {
    AppRun r = run(script);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // is_object comes first because value() throws on anything else. A script that answers with a
    // plain value, or with no ok key, therefore fails the check instead of ending the test with an
    // exception.
    EXPECT_TRUE(r.result.is_object() && r.result.value("ok", false)) << r.out << r.err;
    return r.result;
  }

  test::TempDir dir;
};

// Page-level checks that one launch can show, each part an async function body answered under its
// own key and checked on its own; the window part comes before child views are added.
constexpr const char* kPageUnderTheAppScheme = R"(
    return {ok: location.protocol === "app:", href: location.href, title: document.title,
            inApp: window.__MIRAVANE__?.inApp === true, label: window.__MIRAVANE__?.windowLabel,
            body: document.body.classList.contains("has-file-browser")};
)";

// The script's ok covers just the protocol; the rest is compared here so that a mismatch shows the
// actual value.
void expect_page_under_the_app_scheme(const json& r) {
  EXPECT_EQ(r["href"], "app://localhost/index.html");
  EXPECT_EQ(r["title"], "Miravane");
  EXPECT_EQ(r["inApp"], true);
  EXPECT_EQ(r["label"], "main");
  EXPECT_EQ(r["body"], true) << "the page's module script ran before the page counted as ready";
}

// The helper caught turns a rejected call into its rejection value, so refusals can be collected
// like answers. The two direct fetches go round the page's own invoke to send a wrong key and no
// key. The event text is shaped to break out of a quoted script string: it must come back as data,
// and window.injected must stay unset. The wait for the event polls up to 250 times at 20 ms,
// about five seconds.
constexpr const char* kCommandCallsEventsAndRefusals = R"(
    const s = window.__MIRAVANE__;
    const caught = async (p) => { try { await p; return "resolved"; } catch (e) { return e; } };
    const out = {};
    out.json = await s.invoke("test.echo_json", {a: 1, text: "日本語 \u2028"});
    const answer = await s.invoke("test.echo_bytes", new Uint8Array([0, 1, 2, 255]),
                                  {headers: {"X-Tag": "tag"}});
    out.bytesType = Object.prototype.toString.call(answer);
    out.bytes = Array.from(new Uint8Array(answer));
    out.noHeader = await caught(s.invoke("test.echo_bytes", new Uint8Array([1])));
    out.dispatcherArgs = await caught(s.invoke("open_external_url", {}));
    out.dispatcherMessage = await caught(s.invoke("open_external_url", {url: "ftp://x"}));
    out.maximize = await caught(s.invoke("window.maximize"));
    out.hide = await caught(s.invoke("window.hide"));
    out.unknown = await caught(s.invoke("no_such_command"));
    out.notBuilt = await caught(s.invoke("menu.new"));
    const bad = await fetch("ipc://localhost/test.echo_json", {method: "POST", body: "{}",
        headers: {"x-miravane-key": "00112233445566778899aabbccddeeff", "content-type": "application/json"}});
    out.wrongKey = [bad.status, await bad.text()];
    const none = await fetch("ipc://localhost/test.echo_json", {method: "POST", body: "{}"});
    out.noKey = none.status;
    let got = null;
    await s.listen("round-trip", (e) => { got = e; });
    const hostile = "\"); window.injected = true; (\"";
    await s.emit("round-trip", {text: hostile, n: 7});
    for (let i = 0; i < 250 && got === null; i++) await new Promise((r) => setTimeout(r, 20));
    out.event = got;
    out.injected = window.injected === true;
    out.ok = true;
    return out;
)";

void expect_command_calls_events_and_refusals(const json& r) {
  EXPECT_EQ(r["json"], json({{"a", 1}, {"text", "日本語 \u2028"}}));
  EXPECT_EQ(r["bytesType"], "[object ArrayBuffer]");
  // The echo puts the X-Tag header and a colon in front of the body: 116, 97, 103 and 58 spell
  // "tag:", and the four bytes sent follow, including 0 and 255.
  EXPECT_EQ(r["bytes"], json({116, 97, 103, 58, 0, 1, 2, 255}));
  EXPECT_EQ(r["noHeader"], "test.echo_bytes needs a byte body and an X-Tag header");
  EXPECT_EQ(r["dispatcherArgs"],
            "invalid args `url` for command `open_external_url`: command open_external_url "
            "missing required key url");
  EXPECT_EQ(r["dispatcherMessage"], "Invalid URL");
  // Permission is decided before the command is looked up. An unknown name is therefore refused by
  // the ACL like a forbidden one, while menu.new gets past that check and fails as not found.
  EXPECT_EQ(r["maximize"], "Command window.maximize not allowed by ACL");
  EXPECT_EQ(r["hide"], "Command window.hide not allowed by ACL");
  EXPECT_EQ(r["unknown"], "Command no_such_command not allowed by ACL");
  EXPECT_EQ(r["notBuilt"], "Command menu.new not found");
  // These two went through fetch and not invoke, so the refusal shows up as an HTTP status; a
  // missing key gets the same 403 as a wrong one.
  EXPECT_EQ(r["wrongKey"], json({403, "Invalid invoke key"}));
  EXPECT_EQ(r["noKey"], 403);
  EXPECT_EQ(r["event"],
            json({{"event", "round-trip"},
                  {"payload", {{"text", "\"); window.injected = true; (\""}, {"n", 7}}}}));
  EXPECT_EQ(r["injected"], false);
}

// Adds an inline script element and gives it 100 ms to run or be reported. The violation listener
// is attached before the element goes in, or the report could be missed. The page and its module
// script are then fetched again to read the headers they are served with, and a fetch to an
// outside host has to fail.
constexpr const char* kPolicyBlocksInlineScriptsAndOutsideHosts = R"(
    const out = {};
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
    window.inlineRan = false;
    const el = document.createElement("script");
    el.textContent = "window.inlineRan = true";
    document.body.appendChild(el);
    await new Promise((r) => setTimeout(r, 100));
    out.inlineRan = window.inlineRan;
    out.violations = violations;
    const page = await fetch("/");
    out.pageType = page.headers.get("content-type");
    out.policy = page.headers.get("content-security-policy");
    const src = document.querySelector("script[type=module]").getAttribute("src");
    const script = await fetch(src);
    out.scriptType = script.headers.get("content-type");
    out.scriptPolicy = script.headers.get("content-security-policy");
    try { await fetch("http://192.0.2.1/"); out.outside = "fetched"; } catch (e) { out.outside = "refused"; }
    out.ok = true;
    return out;
)";

void expect_policy_blocks_inline_scripts_and_outside_hosts(const json& r) {
  EXPECT_EQ(r["inlineRan"], false);
  // A failed ASSERT returns from this function alone, which is why the helper is void; the checks
  // of the other parts still run in the caller.
  ASSERT_TRUE(r["violations"].is_array());
  EXPECT_FALSE(r["violations"].empty());
  EXPECT_EQ(r["pageType"], "text/html");
  ASSERT_TRUE(r["policy"].is_string());
  EXPECT_TRUE(
      r["policy"].get<std::string>().starts_with("default-src 'self'; script-src 'self' 'sha256-"));
  EXPECT_EQ(r["scriptType"], "text/javascript");
  // A header that isn't there reads as null in the page and arrives as JSON null: the policy goes
  // with the HTML page and not with the script.
  EXPECT_TRUE(r["scriptPolicy"].is_null());
  EXPECT_EQ(r["outside"], "refused");
}

// Listens for resize events before changing the size, so the event can't come too early to be
// seen. The second request, 100 x 100, lies below the smallest size the window accepts; the script
// waits for an event with width 760 before reading the size back. Each wait gives up after about
// five seconds and lets the comparisons report the failure.
constexpr const char* kWindowOperationsAndGeometryEvents = R"(
    const s = window.__MIRAVANE__;
    const out = {};
    out.initial = await s.invoke("window.inner_size");
    out.title = await s.invoke("window.title");
    out.monitors = (await s.invoke("window.available_monitors")).length;
    out.scale = await s.invoke("window.scale_factor");
    const sizes = [];
    await s.listen("window://resized", (e) => sizes.push(e.payload));
    await s.invoke("window.set_size", {width: 900, height: 600, logical: true});
    for (let i = 0; i < 250 && !sizes.some((p) => p.width === 900); i++) await new Promise((r) => setTimeout(r, 20));
    out.resizedEvent = sizes.find((p) => p.width === 900) ?? sizes;
    await s.invoke("window.set_size", {width: 100, height: 100, logical: true});
    for (let i = 0; i < 250 && !sizes.some((p) => p.width === 760); i++) await new Promise((r) => setTimeout(r, 20));
    out.clamped = await s.invoke("window.inner_size");
    await s.invoke("window.set_theme", {theme: "light"});
    out.theme = await s.invoke("window.theme");
    out.views = await s.invoke("webview.list");
    out.ok = true;
    return out;
)";

void expect_window_operations_and_geometry_events(const json& r) {
  EXPECT_EQ(r["initial"], json({{"width", 1280}, {"height", 860}}));
  EXPECT_EQ(r["title"], "Miravane");
  EXPECT_GE(r["monitors"].get<int>(), 1);
  EXPECT_EQ(r["scale"], 1);
  // When no event with width 900 arrived, the script returns the whole list of sizes instead, so
  // the failure message shows what did come.
  EXPECT_EQ(r["resizedEvent"], json({{"label", "main"}, {"width", 900}, {"height", 600}}));
  EXPECT_EQ(r["clamped"], json({{"width", 760}, {"height", 480}}));
  EXPECT_EQ(r["theme"], "light");
  // Exactly one view is expected, so this part has to run before the one that adds a child view.
  EXPECT_EQ(r["views"], json::array({{{"label", "main"}, {"windowLabel", "main"}}}));
}

// Adds a child view and then tries the same label again, turning the refusal into a value. The
// size is polled because the layout may settle after the call has returned; after 250 tries the
// last size read is reported as it is.
constexpr const char* kChildWebViewsLiveInsideTheirWindow = R"(
    const s = window.__MIRAVANE__;
    const out = {};
    await s.invoke("test.add_child_webview", {label: "side", url: "index.html", x: 10, y: 20,
                                              width: 300, height: 200});
    out.duplicate = await s.invoke("test.add_child_webview", {label: "side", url: "index.html"})
        .then(() => "added", (e) => e);
    out.views = await s.invoke("webview.list");
    for (let i = 0; i < 250; i++) {
      out.size = await s.invoke("webview.size", {label: "side"});
      if (out.size.width === 300) break;
      await new Promise((r) => setTimeout(r, 20));
    }
    out.ok = true;
    return out;
)";

void expect_child_web_views_live_inside_their_window(const json& r) {
  EXPECT_EQ(r["duplicate"], "a web view labelled side already exists");
  // The refused duplicate must leave no trace: the list holds main and one side, both belonging to
  // the window main.
  EXPECT_EQ(r["views"], json::array({{{"label", "main"}, {"windowLabel", "main"}},
                                     {{"label", "side"}, {"windowLabel", "main"}}}));
  EXPECT_EQ(r["size"], json({{"width", 300}, {"height", 200}}));
}

// Five page checks share one launch, which saves starting the app for each. The price is shared
// state: resizing, the theme and added views carry over into the parts that follow.
TEST_F(AppTest, PageShellCommandsPolicyWindowAndChildViewsInOneLaunch) {
  // The order is part of the test. The window part expects a single view, so the children part
  // comes last.
  const std::pair<const char*, const char*> parts[] = {
      {"page", kPageUnderTheAppScheme},
      {"commands", kCommandCallsEventsAndRefusals},
      {"policy", kPolicyBlocksInlineScriptsAndOutsideHosts},
      {"window", kWindowOperationsAndGeometryEvents},
      {"children", kChildWebViewsLiveInsideTheirWindow},
  };
  std::string script = "const out = {ok: true};\n";
  for (const auto& [key, body] : parts) {
    // Each body is wrapped in its own async function, so names such as s and out don't clash and
    // its return becomes that part's answer. Awaiting them one by one keeps them from overlapping.
    // Nothing catches a throw, so one in any part fails the whole script.
    script += "out." + std::string(key) + " = await (async () => {" + body + "})();\n" +
              "out.ok = out.ok && out." + key + "?.ok === true;\n";
  }
  json r = run_ok(script + "return out;");
  {
    // Names the part in failure messages, since the helpers' own lines don't say which launch step
    // they belong to.
    SCOPED_TRACE("page");
    expect_page_under_the_app_scheme(r["page"]);
  }
  {
    SCOPED_TRACE("commands");
    expect_command_calls_events_and_refusals(r["commands"]);
  }
  {
    SCOPED_TRACE("policy");
    expect_policy_blocks_inline_scripts_and_outside_hosts(r["policy"]);
  }
  {
    SCOPED_TRACE("window");
    expect_window_operations_and_geometry_events(r["window"]);
  }
  {
    SCOPED_TRACE("children");
    expect_child_web_views_live_inside_their_window(r["children"]);
  }
}

TEST_F(AppTest, GrantedVideoPlaysFromTheAssetEndpoint) {
  // The space and the # are deliberate: left unescaped in a URL, the # would cut the path short,
  // so the page must encode it and the endpoint must decode it.
  auto video = dir / "media dir" / "clip #1.webm";
  fs::create_directories(video.parent_path());
  // Makes a three-second 160 x 120 test clip, so no media file has to be kept with the tests. The
  // file: prefix stops ffmpeg from reading a colon in the path as a protocol name.
  auto made = platform::run_captured({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc=size=160x120:rate=25", "-t", "3", "-c:v", "libvpx",
                                      "-b:v", "200k", "file:" + video.string()});
  ASSERT_TRUE(made && made->status.success()) << (made ? made->err : made.error());
  dir.write("media dir/other.txt", "not granted");
  // Dumping the paths as JSON gives quoted and escaped text that is also a valid JavaScript
  // string, so odd characters in a folder name can't break the script.
  json r = run_ok(R"(
    const s = window.__MIRAVANE__;
    const path = )" +
                  json(video.string()).dump() + R"(;
    const other = )" +
                  json((dir / "media dir/other.txt").string()).dump() + R"(;
    const url = (p) => s.assetBase + encodeURIComponent(p);
    const out = {};
    out.before = (await fetch(url(path))).status;
    await s.invoke("test.grant_asset", {path});
    const part = await fetch(url(path), {headers: {Range: "bytes=0-99"}});
    out.range = [part.status, (await part.arrayBuffer()).byteLength, part.headers.get("content-range")];
    out.other = (await fetch(url(other))).status;
    const v = document.createElement("video");
    v.muted = true;
    document.body.appendChild(v);
    // The clock moving proves the endpoint served a playable file; a loaded machine has been
    // seen to stall WebKit's pipeline after its first frames, so more is not waited for.
    const events = [];
    const started = Date.now();
    for (const e of ["loadedmetadata", "canplay", "playing", "waiting", "stalled", "timeupdate"]) {
      v.addEventListener(e, () => events.push(e + "@" + (Date.now() - started)));
    }
    const played = new Promise((resolve) => {
      v.addEventListener("timeupdate", () => { if (v.currentTime > 0) resolve("played"); });
      v.addEventListener("error", () => resolve("error " + (v.error && v.error.code)));
      setTimeout(() => resolve("timeout"), 60000);
    });
    v.src = url(path);
    v.play().catch((e) => events.push("play() " + e));
    out.video = await played;
    out.events = events;
    out.ok = true;
    return out;
  )");
  EXPECT_EQ(r["before"], 403);
  // A partial answer: the range 0-99 includes both ends, which makes 100 bytes, and the
  // content-range header must name the same span.
  EXPECT_EQ(r["range"][0], 206);
  EXPECT_EQ(r["range"][1], 100);
  EXPECT_TRUE(r["range"][2].get<std::string>().starts_with("bytes 0-99/")) << r["range"];
  EXPECT_EQ(r["other"], 403) << "a file grant is not a folder grant";
  EXPECT_EQ(r["video"], "played") << r["events"];
}

// One thread as a task snapshot shows it.
struct Task {
  // The process id, not the thread id, so the threads of one process all carry the same pid and
  // ppid.
  long pid = 0, ppid = 0;
  std::string comm;
  int policy = 0;
};

// The threads of `app` and of every process below it, from the stand-in's snapshot.
std::vector<Task> tasks_below(const std::string& snapshot, long* app) {
  // Reads the snapshot in two steps: first each usable thread line is parsed, then the set of
  // processes below the app is worked out and used as a filter. Without an app line, *app keeps
  // the value the caller gave it.
  std::vector<Task> all;
  std::istringstream lines(snapshot);
  std::string line;
  if (std::getline(lines, line) && line.starts_with("app ")) *app = std::stol(line.substr(4));
  while (std::getline(lines, line)) {
    // "/proc/<pid>/task/<tid>/stat:<tid> (<comm>) <state> <ppid> ...", policy the 41st field.
    const auto open = line.find(" ("), close = line.rfind(')');
    // A thread name may itself hold spaces or brackets, so it is taken from the first " (" to the
    // last ")". Lines that don't have this shape are skipped.
    if (!line.starts_with("/proc/") || open == std::string::npos || close == std::string::npos) {
      continue;
    }
    std::istringstream fields(line.substr(close + 2));
    // Splitting starts after the name, at field 3, so field n is at index n - 3 here: the parent
    // is rest[1] and the policy, field 41, is rest[38]. That is why at least 39 entries are
    // needed.
    std::vector<std::string> rest{std::istream_iterator<std::string>(fields), {}};
    if (rest.size() < 39) continue;
    all.push_back({std::stol(line.substr(6)), std::stol(rest[1]),
                   line.substr(open + 2, close - open - 2), std::stoi(rest[38])});
  }
  // Grows the set from the app until a pass adds nothing, because a child may be listed before its
  // parent. With app 10, a line for 30 under 20 followed by one for 20 under 10 needs two passes:
  // the first adds 20, the second 30.
  std::set<long> tree{*app};
  for (bool grew = true; grew;) {
    grew = false;
    // grew stands last on purpose: placed first, it would cut the expression short and the insert
    // would be skipped for the rest of the pass once one process had been added.
    for (const Task& t : all) grew = tree.count(t.ppid) && tree.insert(t.pid).second || grew;
  }
  std::vector<Task> below;
  for (const Task& t : all) {
    if (tree.count(t.pid)) below.push_back(t);
  }
  return below;
}

// The web view makes its message threads real-time where it may (one spinning held the page
// for most of a second): no thread of the app or of the web view's processes is, though the app
// was started with the right; what the learner opens through the app starts with the rights
// the app was started with, as though started directly.
TEST_F(AppTest, NoThreadOfTheAppIsRealTimeAndWhatItOpensKeepsItsRights) {
  const auto opener = test::write_rights_reporter(dir);
  // The right ambient too, where it may be had, and the soft real-time limit raised to the hard.
  std::vector<std::string> launcher;
  // Tries the ambient setting on the harmless program true first. Where setpriv is missing or the
  // right can't be had, the launcher goes without it and the test still runs.
  if (auto ambient = platform::run_captured(
          {"setpriv", "--inh-caps=+sys_nice", "--ambient-caps=+sys_nice", "true"});
      ambient && ambient->status.success()) {
    launcher = {"setpriv", "--inh-caps=+sys_nice", "--ambient-caps=+sys_nice"};
  }
  rlimit realtime{};
  ::getrlimit(RLIMIT_RTPRIO, &realtime);
  // Passed as both the soft and the hard limit, which raises the soft one as far as is allowed
  // without extra rights.
  const std::string hard = std::to_string(realtime.rlim_max);
  launcher.insert(launcher.end(), {"prlimit", "--rtprio=" + hard + ":" + hard, "--"});

  // The baseline: the reporter is started through the same launcher but without the app between,
  // so its report shows what the opened program ought to have.
  std::vector<std::string> direct_argv = launcher;
  direct_argv.push_back(opener.string());
  auto direct = platform::ChildProcess::spawn(
      {.argv = direct_argv, .env = {{"RIGHTS", (dir / "direct").string()}, {"TASKS", ""}}});
  ASSERT_TRUE(direct.ok()) << direct.error();
  ASSERT_TRUE(direct->wait().ok());
  const std::string started = test::read_file(dir / "direct");
  // Guards the comparison further down, where two empty reports would count as equal.
  ASSERT_NE(started.find("CapBnd:"), std::string::npos) << started;

  // The reporter stands in for the program that opens links, so it runs as a child of the app and
  // writes both its own rights and the snapshot of tasks while the app is alive.
  AppRun r = run(R"(
    await window.__MIRAVANE__.invoke("open_external_url", {url: "https://example.com/"});
    return {ok: true};
  )",
                 {{"MIRAVANE_TEST_OPENER", opener.string()},
                  {"RIGHTS", (dir / "opened").string()},
                  {"TASKS", (dir / "tasks").string()}},
                 launcher);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The whole report is compared as text, so any right that the app dropped or added for itself
  // and passed on would show.
  EXPECT_EQ(test::read_file(dir / "opened"), started);

  long app = 0;
  const auto tasks = tasks_below(test::read_file(dir / "tasks"), &app);
  // The names are kept as proof that the snapshot reached the web view's processes; an empty or
  // partial one would otherwise pass for lack of real-time threads.
  std::set<std::string> names;
  std::vector<std::string> realtime_threads;
  for (const Task& t : tasks) {
    names.insert(t.comm);
    // SCHED_FIFO, SCHED_RR, SCHED_DEADLINE.
    if (t.policy == 1 || t.policy == 2 || t.policy == 6) {
      realtime_threads.push_back(t.comm + " (" + std::to_string(t.pid) + ", policy " +
                                 std::to_string(t.policy) + ")");
    }
  }
  // The threads the web view would make real-time are there.
  for (const char* name :
       {"ReceiveQueue", "EventDispatcher", "WebKitWebProces", "WebKitNetworkPr"}) {
    // Linux keeps 15 characters of a thread name, which is why the two WebKit process names look
    // cut off.
    EXPECT_TRUE(names.count(name))
        << name << " not among the app's " << tasks.size() << " threads (app " << app << ")";
  }
  EXPECT_TRUE(realtime_threads.empty()) << testing::PrintToString(realtime_threads);
  // Where even the baseline may not use real-time scheduling, finding no such thread proves
  // little, so the test reports a skip. It comes after the checks, so a failure in them is still
  // reported.
  if (started.find("real-time") == std::string::npos) {
    GTEST_SKIP() << "nothing started here may be real-time:\n" << started;
  }
}

TEST_F(AppTest, TestHookReportsFailures) {
  // Three ways to fail: an answer that says ok is false, a thrown error, and an answer with no ok
  // in it. The result line must still be printed and carry enough text to tell what happened.
  struct Case {
    const char* script;
    const char* expect_in_result;
  } cases[] = {
      {"return {ok: false, why: 'said so'};", "said so"},
      {"throw new Error('broken script');", "broken script"},
      {"return 42;", "42"},
  };
  for (const auto& c : cases) {
    AppRun r = run(c.script);
    // 1 is the app's own answer for a failed script, so a crash or the time limit running out
    // would not match.
    EXPECT_EQ(r.exit_code, 1) << c.script << r.out;
    EXPECT_NE(r.result.dump().find(c.expect_in_result), std::string::npos) << r.out;
  }
}

// The variable makes the random source fail in the app. The script would report ok, so ending with
// 101 shows that the failure stops the process and isn't passed over.
TEST_F(AppTest, RandomSourceFailureEndsTheProcessWith101) {
  AppRun r = run("return {ok: true};", {{"MIRAVANE_TEST_RANDOM_FAIL", "1"}});
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_NE(r.err.find("random"), std::string::npos) << r.err;
  // Still the null it started as: no result line was printed before the process ended.
  EXPECT_TRUE(r.result.is_null());
}

}  // namespace
