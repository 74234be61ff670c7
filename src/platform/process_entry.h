// The first steps of the process, before anything else runs.
#pragma once

#include <functional>

namespace mv::platform {

// Opens /dev/null (read-write) on each of the descriptors 0, 1 and 2 that is closed, so no
// later file lands on a standard descriptor. Aborts when /dev/null cannot be opened.
void reopen_standard_descriptors();

// A write to a finished child or a dropped peer then fails with EPIPE instead of ending us.
void ignore_sigpipe();

// A write beyond the file-size limit then fails with EFBIG (one save fails with its message)
// instead of ending us.
void ignore_sigxfsz();

// Names the calling thread (at most 15 bytes are kept).
void name_current_thread(const char* name);

// SIGTERM and SIGINT call `quit` from the default GLib main context instead of ending the
// process, so the event loop ends normally and its exit steps run.
void quit_loop_on_termination_signals(std::function<void()> quit);

// For programs without an event loop: blocks SIGTERM and SIGINT in this thread and every thread
// started after it, and runs `on_signal` on a thread of its own when one arrives; the process
// then ends by that signal. Call before any other thread starts.
void end_on_termination_signals(std::function<void()> on_signal);

}  // namespace mv::platform
