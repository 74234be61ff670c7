/*
 * Turns an IPC request into an answer. dispatch_command looks up the entry, and run_command reads
 * the arguments into Args, lets the two path checks refuse them, and otherwise hands a Call to the
 * handler. Sync commands do this before dispatch_command returns, async ones in a spawned task
 * that owns the request. A command must be added to the table before its refusals or argument
 * checks are set.
 */
#include "core/dispatcher.h"

#include <fmt/format.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

#include "core/strict_json.h"

namespace mv {

const ArgValue& Args::at(const std::string& key) const {
  auto it = values_.find(key);
  // Reached when a handler asks for a key its catalogue entry doesn't list; run_command turns the
  // exception into an error answer.
  if (it == values_.end()) throw std::logic_error("argument not read: " + key);
  return it->second;
}

const std::string& Args::text(const std::string& key) const {
  // std::get throws when the stored kind differs, so a getter must match the catalogue's kind. The
  // reference lasts only as long as this Args.
  return std::get<std::string>(at(key));
}

std::optional<std::string> Args::opt_text(const std::string& key) const {
  const auto& v = at(key);
  // An empty optional argument is stored as monostate. Plain text is accepted as well, which lets
  // the path checks use this getter for both Text and OptionalText.
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return std::get<std::string>(v);
}

std::uint64_t Args::u64(const std::string& key) const {
  return std::get<std::uint64_t>(at(key));
}

std::uint32_t Args::u32(const std::string& key) const {
  // Integers are held as 64 bits, so the cast relies on the reader having kept the value within
  // 32.
  return static_cast<std::uint32_t>(std::get<std::uint64_t>(at(key)));
}

double Args::f64(const std::string& key) const {
  return std::get<double>(at(key));
}
bool Args::boolean(const std::string& key) const {
  return std::get<bool>(at(key));
}

std::optional<bool> Args::opt_bool(const std::string& key) const {
  const auto& v = at(key);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return std::get<bool>(v);
}

const std::vector<std::string>& Args::texts(const std::string& key) const {
  return std::get<std::vector<std::string>>(at(key));
}

const std::vector<float>& Args::floats(const std::string& key) const {
  return std::get<std::vector<float>>(at(key));
}

const Bytes& Args::bytes(const std::string& key) const {
  return std::get<Bytes>(at(key));
}
const json& Args::value(const std::string& key) const {
  return std::get<json>(at(key));
}

std::optional<json> Args::opt_record(const std::string& key) const {
  const auto& v = at(key);
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return std::get<json>(v);
}

std::string join_failure_message(const JoinMessage& join, const std::string& failure,
                                 bool english) {
  if (join.kind == JoinMessage::Kind::Message) return format_message(english, join.msg, failure);
  return failure;
}

std::string Call::join_failure_text(const std::string& failure) const {
  return join_failure_message(spec.join, failure, english_ui());
}

bool is_path_arg_key(std::string_view key) {
  for (std::string_view k : {"path", "source", "destDir", "parent", "input", "output", "root",
                             "name", "newName", "filename"}) {
    if (key == k) return true;
  }
  return false;
}

void CommandTable::add(std::string_view name, Handler handler) {
  const CommandSpec* spec = find_command_spec(name);
  if (!spec) throw std::logic_error("not a catalogued command: " + std::string(name));
  // Adding a name again replaces the whole entry, dropping its refusals and argument checks. The
  // current twin check is copied in, so the order of add and refuse_lossy_twins doesn't matter.
  entries_[std::string(name)] = Entry{spec, std::move(handler), {}, lossy_twin_};
}

void CommandTable::refuse_lossy_twins(LossyTwinCheck check) {
  lossy_twin_ = check;
  for (auto& [name, entry] : entries_) entry.lossy_twin = check;
}

void CommandTable::check_arg(std::string_view name, std::string key, ArgCheck check) {
  auto it = entries_.find(name);
  if (it == entries_.end()) throw std::logic_error("not an added command: " + std::string(name));
  it->second.arg_checks[std::move(key)] = check;
}

void CommandTable::refuse_nul_paths(std::string_view name, std::vector<PathRefusal> refusals) {
  auto it = entries_.find(name);
  if (it == entries_.end()) throw std::logic_error("not an added command: " + std::string(name));
  // Replaces the earlier list rather than extending it, so one call must carry all of a command's
  // refusals.
  it->second.refusals = std::move(refusals);
}

std::optional<Result<Answer>> nul_path_refusal(const CommandTable::Entry& entry, const Args& args) {
  for (const auto& arg : entry.spec->args) {
    if (!is_path_arg_key(arg.key)) continue;
    if (arg.kind != ArgKind::Text && arg.kind != ArgKind::OptionalText) continue;
    const auto value = args.opt_text(arg.key);
    // A std::string keeps text past a NUL: "a.mp4\0.txt" is found here at index 5, while a C call
    // would see just "a.mp4".
    if (!value || value->find('\0') == std::string::npos) continue;
    for (const auto& refusal : entry.refusals) {
      if (refusal.key != arg.key) continue;
      // An engaged optional holding null is a refusal; nullopt from this function means the
      // command may run.
      if (!refusal.msg) return Result<Answer>(null_answer());
      return Result<Answer>(err(localized(*refusal.msg, os_error_text(EINVAL))));
    }
    // Reached when the command registered no refusal for this key.
    return Result<Answer>(
        err(fmt::format("invalid args `{}` for command `{}`: invalid value: text holding NUL, "
                        "expected a path",
                        arg.key, entry.spec->name)));
  }
  return std::nullopt;
}

std::optional<Result<Answer>> lossy_twin_refusal(const CommandTable::Entry& entry,
                                                 const Args& args) {
  if (!entry.lossy_twin) return std::nullopt;
  for (const auto& arg : entry.spec->args) {
    const std::string_view key = arg.key;
    if (!is_path_arg_key(key) || key == "name" || key == "newName" || key == "filename") continue;
    if (arg.kind != ArgKind::Text && arg.kind != ArgKind::OptionalText) continue;
    const auto value = args.opt_text(arg.key);
    if (!value || !entry.lossy_twin(*value)) continue;
    // Only a refusal without a message matters here; one with a message was written for NUL text,
    // so the general name error is used instead.
    for (const auto& refusal : entry.refusals) {
      if (refusal.key == arg.key && !refusal.msg) return Result<Answer>(null_answer());
    }
    return Result<Answer>(err(localized(kNameNotText)));
  }
  return std::nullopt;
}

const CommandTable::Entry* CommandTable::find(const std::string& name) const {
  auto it = entries_.find(name);
  // Points into the map, whose nodes stay put when other entries are added; async tasks keep using
  // the entry after dispatch returns.
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

std::string command_not_found_message(const std::string& name) {
  return fmt::format("Command {} not found", name);
}

namespace {

// Arguments nested deeper than the strict reader allows are refused before any command sees
// them, whatever the command does with them afterwards (writing one out recurses per level).
Status check_arg_depth(const InvokeRequest& request, const std::string& command) {
  const json* body = std::get_if<json>(&request.body);
  // A raw body isn't JSON and has no nesting to measure.
  if (!body) return ok_status();
  auto checked = check_json_depth(*body);
  if (checked) return checked;
  // Named by the first member that goes too deep; the body itself is the first level.
  std::string where;
  if (body->is_object()) {
    for (const auto& [key, value] : body->items()) {
      // The body takes one level itself, so with a limit of N a member may use N - 1. A body that
      // isn't an object leaves the name empty.
      if (!check_json_depth(value, STRICT_JSON_MAX_DEPTH - 1)) {
        where = fmt::format("`{}` ", key);
        break;
      }
    }
  }
  return err(fmt::format("invalid args {}for command `{}`: {}", where, command, checked.error()));
}

// Reads every argument in catalogue order; the first failure is the answer.
Result<Args> read_args(const InvokeRequest& request, const CommandTable::Entry& entry) {
  const CommandSpec& spec = *entry.spec;
  Args args;
  const std::string name(spec.name);
  // Runs before any argument is taken, so excessive nesting is refused even in a key the command
  // doesn't read.
  if (auto deep = check_arg_depth(request, name); !deep) return std::move(deep).take_error();
  for (const auto& arg : spec.args) {
    const auto check = entry.arg_checks.find(arg.key);
    // A null check means that no subsystem registered its own reader for this key.
    auto value = take_command_arg(request, name, arg.key, arg.kind,
                                  check == entry.arg_checks.end() ? nullptr : check->second);
    if (!value) return std::move(value).take_error();
    args.add(arg.key, std::move(*value));
  }
  return args;
}

// Reads the arguments, runs the handler and answers; nothing thrown escapes.
void run_command(const CommandTable::Entry& entry, CommandContext& ctx, InvokeRequest& request) {
  // A placeholder: each branch below, or the catch, assigns the real answer.
  Result<Answer> answer = err("");
  try {
    auto args = read_args(request, entry);
    if (!args) {
      answer = std::move(args).take_error();
    } else if (auto refused = nul_path_refusal(entry, *args)) {
      // Checked here, where every path argument enters, so no command acts on a cut path.
      answer = std::move(*refused);
    } else if (auto twin = lossy_twin_refusal(entry, *args)) {
      // Nor on a file other than the one whose row the page showed.
      answer = std::move(*twin);
    } else {
      // The arguments are moved only here, after both refusal checks have looked at them.
      Call call(request, *entry.spec, ctx, std::move(*args));
      call.lossy_twin = entry.lossy_twin;
      answer = entry.handler(call);
    }
  } catch (...) {
    answer = err(describe_task_failure(std::current_exception()));
  }
  // Kept outside the try, so success, refusal and exception share a single place that answers.
  respond_to_invoke(request, std::move(answer));
}

// Moves the request into a detached task on the runtime; the arguments are read there.
void async_command_glue(const CommandTable::Entry& entry, CommandContext& ctx,
                        InvokeRequest& request) {
  // The task may outlive the caller's request, so it takes ownership and leaves the caller's
  // object moved-from.
  auto owned = std::make_shared<InvokeRequest>(std::move(request));
  // The entry and context are held by reference, so the table and context must outlive the task.
  ctx.runtime.spawn([&entry, &ctx, owned] { run_command(entry, ctx, *owned); });
}

}  // namespace

bool dispatch_command(const CommandTable& table, CommandContext& ctx, InvokeRequest& request) {
  const auto* entry = table.find(request.command);
  // The request is still untouched here, which lets handle_invoke reject it through its resolver.
  if (!entry) return false;
  if (entry->spec->runs == Runs::Sync) {
    run_command(*entry, ctx, request);
  } else {
    async_command_glue(*entry, ctx, request);
  }
  return true;
}

void handle_invoke(const CommandTable& table, CommandContext& ctx, InvokeRequest request) {
  if (!dispatch_command(table, ctx, request)) {
    request.resolver.reject(command_not_found_message(request.command));
  }
}

}  // namespace mv
