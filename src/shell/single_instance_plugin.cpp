#include "shell/single_instance_plugin.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/process.h"

namespace mv::shell {

Plugin single_instance_plugin(std::function<void(Application&, SecondLaunch)> on_second_launch) {
  // Held for the life of the process: the lock and the listener.
  auto instance = std::make_shared<std::unique_ptr<SingleInstance>>();
  Plugin plugin;
  plugin.name = "single-instance";
  plugin.on_build = [instance](const std::vector<std::string>& args) -> Status {
    auto dir = default_instance_dir();
    if (!dir) return std::move(dir).take_error();
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    auto acquired = SingleInstance::acquire(*dir, {args, ec ? std::string() : cwd});
    if (!acquired) return std::move(acquired).take_error();
    if (!*acquired) {
      // The running instance has the arguments; no window of ours may open.
      platform::end_all_children();
      std::fflush(stdout);
      std::fflush(stderr);
      ::_exit(0);
    }
    *instance = std::move(*acquired);
    return ok_status();
  };
  plugin.on_ready = [instance, on_second_launch](Application& app) {
    if (!*instance) return;
    (*instance)->set_callback([&app, on_second_launch](SecondLaunch launch) {
      on_second_launch(app, std::move(launch));
    });
  };
  return plugin;
}

}  // namespace mv::shell
