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

// Without a session bus, GLib tries to start one on each look-up by forking the whole process to
// run dbus-launch; a web view looks one up for every media element it loads, and a fork of its
// large process holds its page for tens of milliseconds each time. Where no bus is named or
// found, names it absent for us and every process we start. Call before any thread starts.
void mark_missing_session_bus();

// The web view makes its message threads real-time where it may; one spinning on a lock that a
// normal thread holds keeps that thread (the page's, say) off its processor until the kernel's
// real-time limit stops it, most of a second. Takes that right (CAP_SYS_NICE, and the soft
// RLIMIT_RTPRIO) from every thread of ours and every process the web view starts; a program we
// start through ChildProcess starts with the rights we were started with. Call before any thread
// starts.
void refuse_realtime_threads();

// Whether a session bus is named (notifications go through it).
bool has_session_bus();

// Names the calling thread (at most 15 bytes are kept).
void name_current_thread(const char* name);

// SIGTERM and SIGINT call `quit` from the default GLib main context instead of ending the
// process, so the event loop ends normally and its exit steps run.
void quit_loop_on_termination_signals(std::function<void()> quit);

// For programs without an event loop: blocks SIGTERM and SIGINT in this thread and every thread
// started after it, and runs `on_signal` on a thread of its own when one arrives; the process
// then ends by that signal, also where the main thread returns meanwhile. Call before any other
// thread starts.
void end_on_termination_signals(std::function<void()> on_signal);

}  // namespace mv::platform
