// The single-instance plugin: the first launch becomes the instance; a later one hands its
// arguments over and ends with status 0 before the window system starts.
#pragma once

#include <functional>

#include "shell/shell.h"
#include "shell/single_instance.h"

namespace mv::shell {

// `on_second_launch` runs on the listener thread for every hand-over once the application
// exists.
Plugin single_instance_plugin(std::function<void(Application&, SecondLaunch)> on_second_launch);

}  // namespace mv::shell
