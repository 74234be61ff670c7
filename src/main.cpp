// The process entry and `run`: builds the shell with its plugins, managed states, set-up hook
// and IPC handler, builds the application context on a thread with an 8 MiB stack and runs
// the event loop. Every start-up failure writes its cause and ends with status 101.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/app_lifecycle.h"
#include "app/open_paths.h"
#include "config/app_config.h"
#include "core/dispatcher.h"
#include "core/http_client.h"
#include "platform/process.h"
#include "platform/process_entry.h"
#include "platform/replace_file.h"
#include "platform/stack_thread.h"
#include "shell/shell.h"
#include "shell/single_instance_plugin.h"

namespace mv {

namespace {

constexpr int kStartupFailure = 101;

[[noreturn]] void end_process(int code) {
  platform::end_all_children();
  // Writers still running leave no temporary beside a user's file.
  platform::remove_pending_replacements();
  std::fflush(stdout);
  std::fflush(stderr);
  // Worker threads may still run; leave without tearing anything down under them.
  _exit(code);
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "miravane: %s\n", message.c_str());
  end_process(kStartupFailure);
}

RunEvent to_run_event(const shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEventKind::Exit:
      return run_event::Exit{};
    case shell::RunEventKind::Opened:
      return run_event::Opened{event.urls};
    default:
      return run_event::Other{};
  }
}

Result<config::AppContext> build_context() {
#ifdef MIRAVANE_TEST_HOOKS
  if (const char* fail = std::getenv("MIRAVANE_TEST_FAIL_CONTEXT"); fail && *fail) {
    // Names where the standard descriptors point, so a test can check the entry steps too.
    std::error_code e0, e1;
    auto in = std::filesystem::read_symlink("/proc/self/fd/0", e0).string();
    auto out = std::filesystem::read_symlink("/proc/self/fd/1", e1).string();
    return err("injected failure (stdin " + in + ", stdout " + out + ")");
  }
#endif
  return config::build_generated_context();
}

}  // namespace

[[noreturn]] void run(std::vector<std::string> args) {
  // SIGTERM and SIGINT end the loop like a last window closing, so the exit steps run. Taken
  // over first; a signal that comes during start-up is handled once the loop runs.
  // Both run on the main thread.
  static shell::Application* running_app = nullptr;
  static bool quit_requested = false;
  platform::quit_loop_on_termination_signals([] {
    quit_requested = true;
    if (running_app) running_app->exit(0);
  });

  auto builder = shell::Builder::create(std::move(args));
  if (!builder) fail(builder.error());

  // Live for the whole process: commands, tasks and the plugins hold references to them. The
  // six states are constructed in their registration order.
  auto* states = new ManagedStates();
  auto* runtime = new Runtime();
  auto* table = new CommandTable(build_command_table());
  auto* ctx = new std::unique_ptr<CommandContext>();

  builder
      ->plugin(shell::single_instance_plugin(
          [states, runtime](shell::Application& app, shell::SecondLaunch launch) {
            runtime->spawn([&app, states, launch = std::move(launch)] {
              on_second_instance(app, *states, launch.argv, launch.working_dir);
            });
          }))
      .plugin(shell::dialog_plugin())
      .plugin(shell::notification_plugin());

  builder->setup([states, runtime](shell::Application& app) {
    setup_app(app, *states, *runtime, app.args());
  });
  builder->invoke_handler([=](shell::Application& app, InvokeRequest request) {
    if (!*ctx) *ctx = std::make_unique<CommandContext>(CommandContext{app, *states, *runtime});
    handle_invoke(*table, **ctx, std::move(request));
  });

  std::optional<Result<config::AppContext>> context;
  auto started = platform::run_on_thread_with_stack(8 * 1024 * 1024, [&context] {
    try {
      context.emplace(build_context());
    } catch (const std::exception& e) {
      context.emplace(err(e.what()));
    } catch (...) {
      context.emplace(err("unknown failure"));
    }
  });
  if (!started) fail("couldn't start the thread with an 8 MiB stack: " + started.error());
  if (!context || !*context) {
    fail("the generated application context failed during creation" +
         (context ? ": " + context->error() : std::string()));
  }

  auto app = builder->build(std::move(**context));
  if (!app) fail("couldn't build the application: " + app.error());
  running_app = app->get();
  if (quit_requested) running_app->exit(0);
  int code = (*app)->run([states](shell::Application& app, const shell::RunEvent& event) {
    handle_run_event(app, *states, to_run_event(event));
  });
  end_process(code);
}

}  // namespace mv

int main(int argc, char** argv) {
  mv::platform::reopen_standard_descriptors();
  mv::platform::ignore_sigpipe();
  mv::platform::ignore_sigxfsz();
  mv::platform::mark_missing_session_bus();
  mv::platform::refuse_realtime_threads();
  mv::http::global_init();
  // On Linux the kernel's guard gap below the growable main stack stands for a guard page.
  mv::platform::name_current_thread("main");
  std::vector<std::string> args(argv, argv + argc);
  mv::run(std::move(args));
}
