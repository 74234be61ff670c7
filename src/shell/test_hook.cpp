// Test builds only: `--test-script=FILE --test-view=LABEL` runs FILE as the body of an async
// function in that view once its page is ready, prints "TEST-RESULT {json}" and exits 0 only
// when the result reports ok.
#include "shell/shell_impl.h"

#ifdef MIRAVANE_TEST_HOOKS
#include <cstdio>
#include <fstream>
#include <sstream>
#endif

namespace mv::shell {

#ifdef MIRAVANE_TEST_HOOKS
namespace {

struct TestRun {
  Application::Impl* app;
  std::string script;
  std::string view;
  bool started = false;
};

void report(Application::Impl& app, const json& result) {
  const bool ok = result.is_object() && result.value("ok", false) == true;
  std::string line = "TEST-RESULT " + result.dump(-1, ' ', false, json::error_handler_t::replace);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
  app.self->exit(ok ? 0 : 1);
}

void on_finished(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<TestRun*>(data);
  auto parsed = script_call_result(source, result);
  report(*run->app, parsed.ok() ? parsed.value() : json{{"ok", false}, {"error", parsed.error()}});
}

}  // namespace

Result<json> script_call_result(GObject* view, GAsyncResult* result) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    std::string message = error ? error->message : "script failed";
    g_clear_error(&error);
    return err(message);
  }
  json parsed = nullptr;
  if (!jsc_value_is_undefined(value)) {
    char* text = jsc_value_to_json(value, 0);
    if (text) parsed = json::parse(text, nullptr, false);
    g_free(text);
  }
  g_object_unref(value);
  if (parsed.is_discarded()) return err("the script's result is not JSON");
  return parsed;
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
  auto* run = new TestRun{&app, body.str(), view.empty() ? "main" : view};
  if (!in) {
    app.self->on_main([&app] {
      report(app, {{"ok", false}, {"error", "cannot read the test script"}});
    });
    return;
  }
  app.on_view_ready = [run](ViewRec& v) {
    if (run->started || v.label != run->view) return;
    run->started = true;
    webkit_web_view_call_async_javascript_function(v.view, run->script.c_str(), -1, nullptr,
                                                   nullptr, webkit_web_view_get_uri(v.view),
                                                   nullptr, on_finished, run);
  };
}
#else
void install_test_hook(Application::Impl&) {}
#endif

}  // namespace mv::shell
