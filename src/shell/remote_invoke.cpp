// Command calls from remote pages (the YouTube player view): a script message with a reply,
// checked against the capabilities with the page's current URL before anything runs.
#include <fmt/format.h>

#include "config/capabilities.h"
#include "shell/shell_impl.h"

namespace mv::shell {

namespace {

// One is allocated per enable_remote_invoke call and freed by the signal's destroy notify. Both
// pointers are borrowed: no reference is taken on the view, and impl has to stay alive while the
// handler is connected.
struct RemoteContext {
  Application::Impl* impl;
  WebKitWebView* view;
};

// Returns TRUE on each path, which tells WebKit that the reply is dealt with here, even when the
// answer comes later.
gboolean on_remote_invoke(WebKitUserContentManager*, JSCValue* message,
                          WebKitScriptMessageReply* reply, gpointer data) {
  auto* ctx = static_cast<RemoteContext*>(data);
  Application::Impl& d = *ctx->impl;
  // The caller is identified by the view stored at connection time, not by anything in the
  // message, so a page cannot claim another label.
  ViewRec* caller = d.view_of(ctx->view);
  if (!caller) {
    webkit_script_message_reply_return_error_message(reply, "Unknown caller");
    return TRUE;
  }
  // A message that is not an object leaves a null json, and text that fails to parse gives a
  // discarded value instead of an exception; the is_object test below catches both.
  char* text = jsc_value_is_object(message) ? jsc_value_to_json(message, 0) : nullptr;
  json parsed = text ? json::parse(text, nullptr, false) : json();
  g_free(text);
  if (!parsed.is_object() || !parsed.contains("command") || !parsed["command"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "Invalid call");
    return TRUE;
  }
  const std::string command = parsed["command"];
  const char* uri = webkit_web_view_get_uri(ctx->view);
  if (!config::command_allowed(d.context.acl, command, caller->label, caller->window_label,
                               uri ? uri : "")) {
    const std::string refused = fmt::format("Command {} not allowed by ACL", command);
    webkit_script_message_reply_return_error_message(reply, refused.c_str());
    return TRUE;
  }
  json args = parsed.contains("args") ? parsed["args"] : json::object();
  // The answer may arrive after this handler has returned, so the reply and the script context
  // each get a reference, which the main-thread task drops once it has replied.
  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(message);
  g_object_ref(js);
  Application* app = d.self;
  InvokeRequest request{
      .command = command,
      .body = std::move(args),
      .headers = {},
      .window_label = caller->window_label,
      .webview_label = caller->label,
      .resolver = Resolver([app, reply, js](Result<Answer> answer) {
        auto shared = std::make_shared<Result<Answer>>(std::move(answer));
        app->on_main([reply, js, shared] {
          Result<Answer>& a = *shared;
          if (!a) {
            webkit_script_message_reply_return_error_message(reply, a.error().c_str());
          } else if (auto* t = std::get_if<JsonAnswer>(&*a)) {
            // The JSON text is turned into a value in the context of the calling page, which is
            // why that context was kept.
            JSCValue* value = jsc_value_new_from_json(js, t->text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
          } else {
            webkit_script_message_reply_return_error_message(
                reply, "binary answers are not supported here");
          }
          webkit_script_message_reply_unref(reply);
          g_object_unref(js);
        });
      }),
  };
  route_invoke(d, *caller, std::move(request));
  return TRUE;
}

}  // namespace

void enable_remote_invoke(Application::Impl& d, WebKitUserContentManager* manager,
                          WebKitWebView* view) {
  // The name registered here must equal the detail after "::" in the signal below, or the handler
  // would not be reached. The null world name selects the page's default script world.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "miravaneInvoke",
                                                                         nullptr);
  g_signal_connect_data(
      manager, "script-message-with-reply-received::miravaneInvoke", G_CALLBACK(on_remote_invoke),
      new RemoteContext{&d, view},
      [](gpointer p, GClosure*) { delete static_cast<RemoteContext*>(p); }, GConnectFlags(0));
}

}  // namespace mv::shell
