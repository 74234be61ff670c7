/*
 * Runs the external programs of an upscaling step and turns the way each one ends into a Status.
 * supervise_child hands the child to the slot in UpscaleJobState, which cancelling code shares,
 * then looks at it under the slot's lock and sleeps with the lock released. The cancel flag is
 * read again after every wait, since the slot alone can't tell a cancel from a child that is gone.
 * The log links the parts: the child's standard error goes into it, and process_log_tail reads it
 * back when the child fails.
 */
#include "upscale/child_supervision.h"

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/text.h"
#include "platform/file_io.h"
#include "platform/folder_listing.h"
#include "platform/fs_ops.h"
#include "platform/managed_states.h"
#include "upscale/upscale_commands.h"

namespace mv {

namespace {

constexpr Msg kLogFile{"Couldn't create the log file: {}", "ログファイルを作成できません: {}"};
constexpr Msg kLockFailed{"Couldn't lock internal state", "内部状態をロックできません"};
constexpr Msg kNotFound{"Process not found", "プロセスが見つかりません"};
constexpr Msg kChildWaitFailed{"Wait failed: {}", "待機に失敗: {}"};
constexpr Msg kProcessFailed{"External process failed: {}", "外部プロセスが失敗しました: {}"};

constexpr auto kPollInterval = std::chrono::milliseconds(300);
// Far beyond any log a step writes; a larger file is treated as unreadable.
constexpr std::uint64_t kMaxLogBytes = 256ull << 20;

std::optional<std::string> read_log(const std::string& log_path) {
  auto read = platform::read_file_limited(log_path, kMaxLogBytes);
  if (!read || read->too_large) return std::nullopt;
  return std::move(read->bytes);
}

// One poll of the child in the slot: its status once ended, none while it runs.
struct PollOutcome {
  std::optional<platform::ExitStatus> ended;
  // Set when the child can't be polled at all. With both fields empty the child is still running
  // and the loop goes on.
  std::optional<std::string> failure;
};

}  // namespace

std::string absolute_path(const std::string& path) {
  // The error_code overload reports a failure here instead of throwing.
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.string();
}

bool is_regular_file(const std::string& path) {
  return platform::kind_following_links(path) == platform::FileKind::Regular;
}

// "a.tar.gz" gives "gz", ".jpg" gives none, and "a." gives an empty extension, which is not the
// same as none. The view points into `name`, so it must not outlive that text.
std::optional<std::string_view> name_extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

Status open_process_log(const std::string& log_path) {
  auto made = platform::write_file_in_place(log_path, "");
  if (!made) return err(localized(kLogFile, made.error()));
  return ok_status();
}

std::optional<std::string> process_log_tail(const std::string& log_path) {
  auto bytes = read_log(log_path);
  if (!bytes) return std::nullopt;
  const std::string text = lossy_utf8(*bytes);
  std::vector<std::string> kept;
  std::size_t start = 0;
  // `<=` lets the text after the last newline count as a line. "a\n" gives "a" and then an empty
  // line, which is dropped; start then becomes 3, past the size of 2, and the loop ends.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = trim_unicode_whitespace(std::string_view(text).substr(start, end - start));
    if (!line.empty() && line.back() != '%') kept.push_back(std::move(line));
    start = end + 1;
  }
  if (kept.empty()) return std::nullopt;
  const std::size_t first = kept.size() > 5 ? kept.size() - 5 : 0;
  std::string joined;
  for (std::size_t i = first; i < kept.size(); ++i) {
    if (!joined.empty()) joined += " / ";
    joined += kept[i];
  }
  return joined;
}

std::uint64_t count_jpg_files(const std::string& folder) {
  auto opened = platform::OpenFolder::open(folder);
  if (!opened) return 0;
  std::uint64_t count = 0;
  for (const auto& entry : opened->names()) {
    auto ext = name_extension(entry.name);
    if (ext && ascii_iequals(*ext, "jpg")) ++count;
  }
  return count;
}

Status supervise_child(UpscaleJobState& state, platform::SpawnOptions command,
                       const std::string& log_path, const Msg& start_failure,
                       const std::function<void()>& each_cycle) {
  // Children read nothing and keep nothing of their standard output.
  command.in = platform::Stdio::Null;
  command.out = platform::Stdio::Null;
  command.err_file = log_path;
  auto spawned = platform::ChildProcess::spawn(command);
  if (!spawned) return err(localized(start_failure, spawned.error()));

  // A child left in the slot by an earlier step is killed and reaped, never left unowned.
  std::optional<platform::ChildProcess> previous;
  const bool stored = state.child.with([&](std::optional<platform::ChildProcess>& slot) {
    if (slot) {
      previous.emplace(std::move(*slot));
      slot.reset();
    }
    slot.emplace(std::move(*spawned));
  });
  if (!stored) {
    (void)spawned->kill(SIGKILL);
    (void)spawned->wait();
    return err(localized(kLockFailed));
  }
  // Done after the slot's lock is released, so waiting for the old child to go holds up nobody who
  // needs the slot.
  if (previous) {
    (void)previous->kill(SIGKILL);
    (void)previous->wait();
    previous.reset();
  }

  // A cancel raised before the child was stored found nothing of it in the slot to kill, so the
  // flag is read once more now that it is there.
  if (state.cancel_requested.load()) {
    kill_upscale_process(state);
    return err(localized(kUpscaleCanceled));
  }

  platform::ExitStatus status;
  for (;;) {
    // Called without the slot's lock, and at least once even for a child that ends at once. The
    // last call comes before the poll that sees the end, so it may miss the child's final output.
    if (each_cycle) each_cycle();
    PollOutcome poll;
    const bool locked = state.child.with([&](std::optional<platform::ChildProcess>& slot) {
      if (!slot) {
        // Emptied by a cancel between its check and this look: that cancel is the answer.
        poll.failure = localized(state.cancel_requested.load() ? kUpscaleCanceled : kNotFound);
        return;
      }
      auto waited = slot->try_wait();
      if (!waited) {
        poll.failure = localized(kChildWaitFailed, waited.error());
        return;
      }
      poll.ended = *waited;
    });
    if (!locked) return err(localized(kLockFailed));
    if (poll.failure) return err(std::move(*poll.failure));
    if (poll.ended) {
      status = *poll.ended;
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
    if (state.cancel_requested.load()) {
      kill_upscale_process(state);
      return err(localized(kUpscaleCanceled));
    }
  }

  // Taken out after its end; it has been reaped, so dropping it waits for nothing.
  state.child.with([](std::optional<platform::ChildProcess>& slot) { slot.reset(); });
  // A cancel outranks the exit status: a killed child is not reported as a process failure, and
  // one that finished just as the cancel came doesn't count as a success.
  if (state.cancel_requested.load()) return err(localized(kUpscaleCanceled));
  if (!status.success()) {
    auto tail = process_log_tail(log_path);
    return err(localized(kProcessFailed, tail ? *tail : status.describe()));
  }
  return ok_status();
}

}  // namespace mv
