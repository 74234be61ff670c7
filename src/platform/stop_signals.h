// SIGINT and SIGTERM taken as a request to stop, for command-line tools.
#pragma once

namespace mv::platform {

// Blocks both signals in the calling thread and every thread it starts later; call first.
void block_stop_signals();

// Waits until one of them arrives and answers its number.
int wait_stop_signal();

}  // namespace mv::platform
