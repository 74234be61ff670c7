// The caption bridge: a small HTTP/1.1 server on 127.0.0.1 through which the browser extension
// delivers captions, one connection at a time, each request carrying the connection key.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "core/runtime.h"
#include "live_translate/sentence_cutter.h"
#include "platform/managed_states.h"

namespace mv {

inline constexpr std::uint16_t BRIDGE_PORT = 17962;
inline constexpr int BRIDGE_BACKLOG = 128;
inline constexpr auto BRIDGE_TICK = std::chrono::milliseconds(200);
inline constexpr auto BRIDGE_REQUEST_DEADLINE = std::chrono::seconds(3);
inline constexpr std::size_t BRIDGE_HEAD_LIMIT = 16384;
inline constexpr std::uint64_t BRIDGE_BODY_LIMIT = 65536;
inline constexpr std::size_t BRIDGE_READ_SIZE = 4096;
inline constexpr std::size_t BRIDGE_HEAD_RESERVE = 2048;
// Any web page may post here, so a wrong key is answered every time but reported at most
// once per this interval.
inline constexpr auto BRIDGE_KEY_EVENT_INTERVAL = std::chrono::seconds(1);

// BRIDGE_PORT; test builds take MIRAVANE_TEST_BRIDGE_PORT when it is set.
std::uint16_t bridge_port();

// One parsed request.
struct BridgeRequest {
  std::string method;
  std::string path;
  std::optional<std::string> token;
  std::string body;
};

struct BridgeOptions {
  // 0 lets the system choose; on_listening hears the port in use.
  std::uint16_t port = bridge_port();
  std::function<void(std::uint16_t)> on_listening;
  // Monotonic time of the caption intake and of the key-event limit.
  MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
};

// Serves until it sees the stop signal on a tick (success), or answers the start failure
// message when the listening socket cannot be opened. Runs its own event loop on the calling
// thread.
Status run_caption_bridge(App& app, SharedFlag stop, TranslationSender sender,
                          std::shared_ptr<CaptionActivity> caption_activity, std::string key,
                          BridgeOptions options = {});

// Waits for the bridge task; its own failure becomes an "error" bridge event, a failure of the
// task itself is not reported.
void watch_caption_bridge(App& app, JoinHandle<Status> bridge);

// Equal texts, compared in time that does not depend on where they differ.
bool keys_match(std::string_view given, std::string_view key);

}  // namespace mv
