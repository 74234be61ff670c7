// Which engine installation a request uses, and keeping its local server running and answering.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "engine_setup/installation.h"
#include "platform/managed_states.h"

namespace mv {

class CommandTable;
namespace http {
class Session;
}

inline constexpr std::uint16_t kTranslationPort = 17960;
inline constexpr std::uint16_t kSpeechPort = 17964;

// A lock that serves its waiters in the order they came (std::mutex promises no order).
class FifoLock {
 public:
  void lock();
  void unlock();
  // Holders and waiters together.
  std::size_t waiting();

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

struct ResolvedEngine {
  std::filesystem::path root;
  EngineInstallation installation;
};

// The first readable root among the own root and the folder the user chose. Folders found by
// name on the disk are never run from: they stay for status and import.
Result<ResolvedEngine> resolve_engine(const std::optional<std::string>& root);

// The slot's port (a test build may move it) and health URL.
std::uint16_t engine_port(EngineSlot slot);
std::string engine_health_url(EngineSlot slot);

// One GET through the caller's client; true for an answer with a 2xx status within the probe
// limit.
bool probe_engine_url(http::Session& client, const std::string& url);

// The cache folder's "live-translate", created; none when it can't be made.
std::optional<std::filesystem::path> engine_log_folder();

// The program and its arguments for the slot's server.
std::vector<std::string> engine_command_line(const EngineInstallation& installation,
                                             EngineSlot slot);

// Probes the slot's server and, when nothing answers, starts it (by its path, never looked up
// on the search path) and waits until it does. Calls for one slot run one at a time, in arrival
// order. Blocks the calling worker thread.
Status ensure_engine_running(LiveTranslateState& state, const EngineInstallation& installation,
                             EngineSlot slot);

void register_engine_commands(CommandTable& table);

}  // namespace mv
