// Test builds only: `--test-script=FILE --test-view=LABEL` runs FILE as the body of an async
// function in that view once its page is ready, prints "TEST-RESULT {json}" and exits 0 only
// when the result reports ok. A run that can't give its answer still prints a failing result
// saying why, with the step the script last named, and the app exits.
#include "shell/shell_impl.h"

#ifdef MIRAVANE_TEST_HOOKS
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#endif

namespace mv::shell {

#ifdef MIRAVANE_TEST_HOOKS
namespace {

struct TestRun {
  Application::Impl* app = nullptr;
  std::string script;
  std::string view;
  std::string uri;               // the page the script runs in: its stack frames are named by it
  std::string step;              // what the script last named as its step
  json gave_up = json::array();  // the steps of the waits that ran out, as script lines
  bool started = false;
  bool reported = false;
};

// Prints the result once; `exit` false leaves the exit code to whatever is ending the app.
void report(TestRun& run, const json& result, bool exit = true) {
  if (run.reported) return;
  run.reported = true;
  const bool ok = result.is_object() && result.value("ok", false) == true;
  json shown = result;
  if (shown.is_object() && !run.gave_up.empty()) shown["gaveUp"] = run.gave_up;
  std::string line = "TEST-RESULT " + shown.dump(-1, ' ', false, json::error_handler_t::replace);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
  if (exit) run.app->self->exit(ok ? 0 : 1);
}

// Line `number` (from 1) of the script, trimmed and cut short, as "line N: text".
std::string script_line(const std::string& script, long number) {
  std::istringstream in(script);
  std::string text;
  for (long i = 0; i < number && std::getline(in, text); ++i) {
  }
  const auto first = text.find_first_not_of(" \t");
  text = first == std::string::npos ? "" : text.substr(first);
  if (text.size() > 100) text = text.substr(0, 97) + "...";
  return fmt::format("line {}: {}", number, text);
}

// What the wrapper puts before the script on its first line: the functions that name the
// script's step and a wait of the script that ran out (a page whose view the hook doesn't hear
// keeps those for its answer), and the function the script becomes. Frames of the wrapper's own
// are left out of a step.
constexpr std::string_view kWrapperStart =
    "const miravaneTestStep = (text) => { try { "
    "window.webkit.messageHandlers.miravaneTestStep.postMessage(String(text)); } catch {} }; "
    "const miravaneGaveUp = []; "
    "const miravaneTestGaveUp = (text) => { try { "
    "window.webkit.messageHandlers.miravaneTestGaveUp.postMessage(String(text)); } "
    "catch { if (miravaneGaveUp.length < 20) miravaneGaveUp.push(String(text)); } }; "
    "const miravaneTestBody = async function () {";
constexpr std::string_view kWrapperName = "miravaneTestBody";

long line_count(const std::string& script) {
  return long(std::count(script.begin(), script.end(), '\n')) + 1;
}

// The lines of the script that the frames of a JavaScript stack ("name@URL:LINE:COLUMN" a line)
// run in, innermost first, each once; the text itself when no frame runs in the script.
json stack_in_script(const std::string& stack, const std::string& uri, const std::string& script) {
  json lines = json::array();
  std::istringstream in(stack);
  for (std::string frame; std::getline(in, frame);) {
    const auto colon = frame.rfind(':');
    const auto line_colon = colon == std::string::npos ? colon : frame.rfind(':', colon - 1);
    if (line_colon == std::string::npos) continue;
    long number = 0, column = 0;
    const char* text = frame.data();
    if (std::from_chars(text + line_colon + 1, text + colon, number).ptr != text + colon ||
        std::from_chars(text + colon + 1, text + frame.size(), column).ptr != text + frame.size()) {
      continue;
    }
    const auto at = frame.rfind('@', line_colon);
    const std::string name = at == std::string::npos ? "" : frame.substr(0, at);
    const std::size_t url_start = at == std::string::npos ? 0 : at + 1;
    if (frame.compare(url_start, line_colon - url_start, uri) != 0 || name == kWrapperName ||
        number < 1 || number > line_count(script) ||
        (number == 1 && column <= long(kWrapperStart.size()))) {
      continue;
    }
    std::string named = script_line(script, number);
    if (lines.empty() || lines.back() != named) lines.push_back(std::move(named));
  }
  if (lines.empty()) return stack.empty() ? json(nullptr) : json(stack);
  return lines;
}

// A string value's text; empty for anything else.
std::string answer_text(JSCValue* value) {
  if (!jsc_value_is_string(value)) return "";
  char* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

json step_of(const TestRun& run) {
  return run.step.empty() ? json(nullptr) : stack_in_script(run.step, run.uri, run.script);
}

// A failure of the shell's own finding, with the step the script was at.
json failure(const TestRun& run, const std::string& error) {
  return {{"ok", false}, {"error", error}, {"step", step_of(run)}};
}

// Since the script answers a text, a failed call is a script that did not compile, or a page that
// went away (its process ended, or it navigated) before the script answered.
std::string call_failure(const std::string& webkit_message) {
  if (webkit_message.find("Error") != std::string::npos) return webkit_message;
  return fmt::format("no answer came back from the page ({})", webkit_message);
}

void on_finished(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<TestRun*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (!value) {
    const std::string message = error ? error->message : "script failed";
    g_clear_error(&error);
    report(*run, failure(*run, call_failure(message)));
    return;
  }
  auto parsed = read_script_answer(answer_text(value), run->script);
  g_object_unref(value);
  report(*run, parsed.ok() ? parsed.value() : failure(*run, parsed.error()));
}

void on_step(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  auto* run = static_cast<TestRun*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (jsc_value_is_string(value)) run->step = answer_text(value);
}

void note_gave_up(TestRun& run, json named) {
  if (run.gave_up.size() < 20) run.gave_up.push_back(std::move(named));
}

// A wait that ran out, named by the stack the script gave: the result lists it under "gaveUp".
void on_gave_up(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
  auto* run = static_cast<TestRun*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (jsc_value_is_string(value)) {
    note_gave_up(*run, stack_in_script(answer_text(value), run->uri, run->script));
  }
}

// A wait that ran out in a script run in another view: named by that script's lines, each
// with the view's label before it.
json named_in_view(const std::string& label, const std::string& uri, const std::string& script,
                   const std::string& stack) {
  json named = stack_in_script(stack, uri, script);
  if (!named.is_array()) return fmt::format("in view {}: {}", label, named.dump());
  for (auto& line : named) line = fmt::format("in view {}, {}", label, line.get<std::string>());
  return named;
}

// The app is ending (a signal, its last window closed) while the script has not answered.
void report_unanswered(TestRun& run) {
  report(run,
         failure(run, run.started ? "the app was stopped before the script answered"
                                  : "the app was stopped before the script started"),
         false);
}

}  // namespace

std::string wrap_test_script(const std::string& script) {
  // The body starts on the first line, so the script's line numbers stay its own.
  return std::string(kWrapperStart) + script + R"(
};
const said = (e) => {
  try { return e instanceof Error ? `${e.name}: ${e.message}` : String(e); }
  catch { return Object.prototype.toString.call(e); }
};
const gaveUp = () => miravaneGaveUp.length > 0 ? `,"gaveUp":${JSON.stringify(miravaneGaveUp)}` : "";
const answer = (fields) => JSON.stringify(fields).slice(0, -1) + gaveUp() + "}";
let value;
try { value = await miravaneTestBody.call(this); }
catch (e) { return answer({thrown: said(e), line: e instanceof Error && Number.isInteger(e.line) ? e.line : null}); }
let text;
try { text = JSON.stringify(value); }
catch (e) { return answer({unwritten: said(e)}); }
if (text === undefined && value !== undefined) return answer({unwritten: `a result of type ${typeof value}`});
return `{"value":${text ?? "null"}${gaveUp()}}`;
)";
}

Result<json> read_script_answer(const std::string& answer, const std::string& script) {
  const json envelope = json::parse(answer, nullptr, false);
  if (!envelope.is_object()) return err("the script's answer did not come back");
  if (auto it = envelope.find("value"); it != envelope.end()) return *it;
  if (auto it = envelope.find("thrown"); it != envelope.end()) {
    std::string message = "the script threw " + it->get<std::string>();
    if (auto line = envelope.find("line"); line != envelope.end() && line->is_number_integer()) {
      message += " at " + script_line(script, line->get<long>());
    }
    return err(message);
  }
  return err("the script's result can't be written as JSON: " +
             envelope.value("unwritten", std::string("unknown")));
}

std::vector<std::string> gave_up_in_answer(const std::string& answer) {
  const json envelope = json::parse(answer, nullptr, false);
  std::vector<std::string> stacks;
  if (!envelope.is_object() || !envelope.contains("gaveUp") || !envelope["gaveUp"].is_array()) {
    return stacks;
  }
  for (const auto& stack : envelope["gaveUp"]) {
    if (stack.is_string()) stacks.push_back(stack.get<std::string>());
  }
  return stacks;
}

ScriptCallAnswer script_call_result(GObject* view, GAsyncResult* result,
                                    const std::string& script) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    std::string message = error ? error->message : "script failed";
    g_clear_error(&error);
    return {err(message), {}};
  }
  const std::string answer = answer_text(value);
  g_object_unref(value);
  return {read_script_answer(answer, script), gave_up_in_answer(answer)};
}

void install_test_hook(Application::Impl& app) {
  std::string file, view;
  for (const auto& arg : app.args) {
    if (arg.starts_with("--test-script=")) file = arg.substr(14);
    if (arg.starts_with("--test-view=")) view = arg.substr(12);
  }
  if (file.empty()) return;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream body;
  body << in.rdbuf();
  auto* run = new TestRun{};
  run->app = &app;
  run->script = body.str();
  run->view = view.empty() ? "main" : view;
  if (!in) {
    app.self->on_main([run] {
      report(*run, {{"ok", false}, {"error", "cannot read the test script"}});
    });
    return;
  }
  app.on_view_ready = [run](ViewRec& v) {
    if (run->started || v.label != run->view) return;
    run->started = true;
    const char* uri = webkit_web_view_get_uri(v.view);
    run->uri = uri ? uri : "";
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(v.view);
    webkit_user_content_manager_register_script_message_handler(manager, "miravaneTestStep");
    g_signal_connect(manager, "script-message-received::miravaneTestStep", G_CALLBACK(on_step),
                     run);
    webkit_user_content_manager_register_script_message_handler(manager, "miravaneTestGaveUp");
    g_signal_connect(manager, "script-message-received::miravaneTestGaveUp", G_CALLBACK(on_gave_up),
                     run);
    const std::string script = wrap_test_script(run->script);
    webkit_web_view_call_async_javascript_function(v.view, script.c_str(), -1, nullptr, nullptr,
                                                   run->uri.c_str(), nullptr, on_finished, run);
  };
  app.before_exit = [run] { report_unanswered(*run); };
  app.on_view_gave_up = [run](const std::string& label, const std::string& uri,
                              const std::string& script, const std::string& stack) {
    note_gave_up(*run, named_in_view(label, uri, script, stack));
  };
}
#else
void install_test_hook(Application::Impl&) {}
#endif

}  // namespace mv::shell
