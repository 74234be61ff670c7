// The IPC dispatcher: finds a command by its exact name, reads its arguments in catalogue
// order and answers once, in place (sync) or from a detached task (async).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/app.h"
#include "core/catalogue.h"
#include "core/ipc.h"
#include "core/runtime.h"

namespace mv {

// The app's process-wide states; commands that use one include its header.
struct ManagedStates;

struct CommandContext {
  App& app;
  ManagedStates& states;
  Runtime& runtime;
};

// The arguments of one call, read by key and kind as the catalogue lists them.
class Args {
 public:
  void add(std::string key, ArgValue value) { values_.emplace(std::move(key), std::move(value)); }

  const std::string& text(const std::string& key) const;
  std::optional<std::string> opt_text(const std::string& key) const;
  std::uint64_t u64(const std::string& key) const;
  std::uint32_t u32(const std::string& key) const;
  double f64(const std::string& key) const;
  bool boolean(const std::string& key) const;
  std::optional<bool> opt_bool(const std::string& key) const;
  const std::vector<std::string>& texts(const std::string& key) const;
  const std::vector<float>& floats(const std::string& key) const;
  const Bytes& bytes(const std::string& key) const;
  const json& value(const std::string& key) const;
  std::optional<json> opt_record(const std::string& key) const;

 private:
  const ArgValue& at(const std::string& key) const;
  std::map<std::string, ArgValue> values_;
};

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

// Whether a path argument's text may also stand for an entry whose name isn't valid UTF-8.
using LossyTwinCheck = bool (*)(const std::string& path);

// One running command: its request, spec, arguments and the shell's services.
class Call {
 public:
  Call(InvokeRequest& request, const CommandSpec& spec, CommandContext& ctx, Args args)
      : request(request), spec(spec), ctx(ctx), args(std::move(args)) {}

  InvokeRequest& request;
  const CommandSpec& spec;
  CommandContext& ctx;
  Args args;

  // The table's check of path arguments, for a path that arrives another way (a header).
  LossyTwinCheck lossy_twin = nullptr;

  App& app() { return ctx.app; }
  ManagedStates& states() { return ctx.states; }

  // Whether the path may stand for an entry whose name isn't valid text, as the path arguments
  // are checked before the command runs.
  bool path_has_lossy_twin(const std::string& path) const { return lossy_twin && lossy_twin(path); }

  // Runs work on the blocking pool; a task that fails answers the command's join failure
  // message. Work returning a Result is flattened.
  template <class F>
  auto blocking(F&& work) {
    using R = std::invoke_result_t<F>;
    auto joined = ctx.runtime.run_blocking(std::forward<F>(work));
    if constexpr (is_result<R>::value) {
      if (!joined) return R(err(join_failure_text(joined.error())));
      return std::move(*joined);
    } else {
      using Out = std::conditional_t<std::is_void_v<R>, Unit, R>;
      if (!joined) return Result<Out>(err(join_failure_text(joined.error())));
      return Result<Out>(std::move(*joined));
    }
  }

  // The command's join failure message around a task failure text.
  std::string join_failure_text(const std::string& failure) const;
};

// A join failure message in the given language: the command's message around the failure
// text, or the failure text alone.
std::string join_failure_message(const JoinMessage& join, const std::string& failure, bool english);

using Handler = std::function<Result<Answer>(Call&)>;

// Argument keys whose text becomes a path, or a name joined to one.
bool is_path_arg_key(std::string_view key);

// What a command answers when its path or name argument `key` holds a NUL character: the
// system would act on the text cut at the NUL, and no file can have such a name. A "{}" in
// the message receives the system's text for an invalid argument; no message answers null,
// for a command that answers null for a path that isn't there.
struct PathRefusal {
  std::string_view key;
  std::optional<Msg> msg;
};

class CommandTable {
 public:
  // Registers a built command; the name must be in the catalogue.
  void add(std::string_view name, Handler handler);
  // The added command's own answers for its path arguments; a path argument without one is
  // refused with the dispatcher's invalid-argument text.
  void refuse_nul_paths(std::string_view name, std::vector<PathRefusal> refusals);
  // Every command, added or to come, refuses a path argument the check finds ambiguous.
  void refuse_lossy_twins(LossyTwinCheck check);
  // The added command's reader of an argument whose kind its own subsystem reads.
  void check_arg(std::string_view name, std::string key, ArgCheck check);

  struct Entry {
    const CommandSpec* spec;
    Handler handler;
    std::vector<PathRefusal> refusals;
    LossyTwinCheck lossy_twin = nullptr;
    std::map<std::string, ArgCheck, std::less<>> arg_checks = {};
  };
  const Entry* find(const std::string& name) const;
  // Every added command's name, in byte order.
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Entry, std::less<>> entries_;
  LossyTwinCheck lossy_twin_ = nullptr;
};

// The answer for the first path or name argument (catalogue order) holding a NUL character.
std::optional<Result<Answer>> nul_path_refusal(const CommandTable::Entry& entry, const Args& args);

// The answer for the first path argument (catalogue order) that may stand for an entry whose
// name isn't valid text: the command's null answer where it has one, else "This name isn't
// valid text". Names joined to a folder are new names and are not checked.
std::optional<Result<Answer>> lossy_twin_refusal(const CommandTable::Entry& entry,
                                                 const Args& args);

// Every command whose work is built.
CommandTable build_command_table();

// The shell's answer for a name no command takes.
std::string command_not_found_message(const std::string& name);

// Takes the request when a command has the name (that command answers it); false otherwise,
// leaving the request to the caller.
bool dispatch_command(const CommandTable& table, CommandContext& ctx, InvokeRequest& request);

// dispatch_command, answering "Command {} not found" for an unknown name.
void handle_invoke(const CommandTable& table, CommandContext& ctx, InvokeRequest request);

}  // namespace mv
