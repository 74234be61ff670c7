// The process entry and `run`: builds the shell with its plugins, set-up hook and IPC handler,
// builds the application context on a thread with an 8 MiB stack and runs the event loop.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "config/app_config.h"
#include "lib/dispatcher.h"
#include "lib/ffmpeg_progress.h"
#include "platform/stack_thread.h"
#include "shell/shell.h"

namespace mv {

namespace {

[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker threads may still run; leave without tearing anything down under them.
  _exit(code);
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "miravane: %s\n", message.c_str());
  end_process(101);
}

void setup_app(shell::Application& app) {
  set_ffmpeg_progress_sink([&app](const FfmpegProgressPayload& p) {
    app.emit_all("ffmpeg-progress", ffmpeg_progress_json(p));
  });
  if (app.window_exists("main")) app.apply_window_appearance("main", "dark", false);
}

}  // namespace

[[noreturn]] void run(std::vector<std::string> args) {
  auto builder = shell::Builder::create(std::move(args));
  if (!builder) fail(builder.error());
  builder->plugin(shell::dialog_plugin()).plugin(shell::notification_plugin());

  // Live for the whole process: commands and tasks hold references to them.
  auto* states = new ManagedStates();
  auto* runtime = new Runtime();
  auto* table = new CommandTable(build_command_table());
  auto* ctx = new std::unique_ptr<CommandContext>();

  builder->setup(setup_app);
  builder->invoke_handler([=](shell::Application& app, InvokeRequest request) {
    if (!*ctx) *ctx = std::make_unique<CommandContext>(CommandContext{app, *states, *runtime});
    handle_invoke(*table, **ctx, std::move(request));
  });

  std::optional<Result<config::AppContext>> context;
  auto started = platform::run_on_thread_with_stack(
      8 * 1024 * 1024, [&context] { context.emplace(config::build_generated_context()); });
  if (!started) fail("couldn't start the thread with an 8 MiB stack: " + started.error());
  if (!context || !*context) {
    fail("the generated application context failed during creation" +
         (context ? ": " + context->error() : std::string()));
  }

  auto app = builder->build(std::move(**context));
  if (!app) fail("couldn't build the application: " + app.error());
  int code = (*app)->run([](shell::Application&, const shell::RunEvent&) {});
  end_process(code);
}

}  // namespace mv

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  mv::run(std::move(args));
}
