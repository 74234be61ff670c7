// Runs work on a new thread with a chosen stack size and waits for it.
#pragma once

#include <cstddef>
#include <functional>

#include "core/result.h"

namespace mv::platform {

// Fails only when the thread cannot be started.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace mv::platform
