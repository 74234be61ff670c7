// Every IPC command the back end answers, as data: how it runs and what it reads.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/ipc.h"
#include "core/messages.h"

namespace mv {

enum class Runs { Sync, Async };

enum class StateKind {
  FfmpegReady,
  PendingOpenPaths,
  PendingWindowOpenPaths,
  UpscaleJobState,
  TranscriptJobState,
  LiveTranslateState,
};

struct ArgSpec {
  const char* key;
  ArgKind kind;
};

struct StateSpec {
  StateKind kind;
  const char* name;  // the parameter name
};

// What an async command answers when its blocking task fails.
struct JoinMessage {
  enum class Kind { None, Message, TaskErrorAlone };
  Kind kind = Kind::None;
  Msg msg{nullptr, nullptr};

  constexpr JoinMessage() = default;
  constexpr JoinMessage(Kind k) : kind(k) {}
  constexpr JoinMessage(const char* en, const char* ja) : kind(Kind::Message), msg{en, ja} {}
};

struct CommandSpec {
  std::string_view name;
  Runs runs;
  std::vector<ArgSpec> args;  // in the order they are read
  std::vector<StateSpec> states;
  bool calling_window;  // the shell supplies the caller's window or web view
  bool raw_body;        // reads the raw body and a header instead of keys
  JoinMessage join;
  int subsystem;
};

const std::vector<CommandSpec>& command_catalogue();
const CommandSpec* find_command_spec(std::string_view name);

}  // namespace mv
