// Runs the caption bridge on its own, without a window or a live session:
//   miravane-caption-bridge --port P --key K
// Prints "READY <port>" once listening, "EVENT <name> <json>" per event, "REQUEST <final|preview>
// <id> <text as a JSON string>" per translation request, and "STOPPED" after SIGINT or SIGTERM
// ended the bridge (exit 0). A start failure prints "ERR <message>" (exit 1). The key is never
// printed.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/headless_app.h"
#include "core/runtime.h"
#include "live_translate/caption_bridge.h"
#include "platform/stop_signals.h"
#include "tool_output.h"

namespace {

using namespace mv;

using tool::finish;
using tool::print_line;

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "%s\nusage: miravane-caption-bridge --port P --key K\n", why.c_str());
  finish(2);
}

}  // namespace

int main(int argc, char** argv) {
  platform::block_stop_signals();
  std::optional<std::uint16_t> port;
  std::optional<std::string> key;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Arguments are never echoed: one of them is the key.
    if (i + 1 >= argc) usage("an option without its value");
    const std::string v = argv[++i];
    if (a == "--port") {
      char* end = nullptr;
      const unsigned long n = std::strtoul(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || n > 65535) usage("--port needs a number from 0 to 65535");
      port = static_cast<std::uint16_t>(n);
    } else if (a == "--key") {
      key = v;
    } else {
      usage("unknown option");
    }
  }
  if (!port || !key) usage("--port and --key are required");

  HeadlessApp app([](const std::string&, const std::string& event, const std::string& payload) {
    print_line("EVENT " + event + " " + payload);
  });
  Runtime runtime;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = make_channel<TranslationRequest>();

  // Prints the requests until the bridge has dropped its sender and the queue is done.
  std::thread printer([&receiver] {
    while (auto request = receiver.recv()) {
      print_line(std::string("REQUEST ") +
                 (request->kind == RequestKind::Final ? "final " : "preview ") +
                 std::to_string(request->id) + " " +
                 nlohmann::json(request->text)
                     .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
  });

  BridgeOptions options;
  options.port = *port;
  options.on_listening = [](std::uint16_t p) { print_line("READY " + std::to_string(p)); };
  auto activity = std::make_shared<CaptionActivity>();
  auto bridge = runtime.spawn_joinable(
      [&app, stop, sender = std::move(sender), activity, key = *key, options]() mutable {
        return run_caption_bridge(app, stop, std::move(sender), activity, std::move(key),
                                  std::move(options));
      });

  std::thread([stop] {
    platform::wait_stop_signal();
    stop->store(true);
  }).detach();

  auto outcome = bridge.join();
  // The bridge has dropped its sender whichever way it ended: the printer ends too.
  printer.join();
  if (!outcome.completed()) {
    print_line("ERR " + outcome.failure().message);
    finish(1);
  }
  if (!outcome.value().ok()) {
    print_line("ERR " + outcome.value().error());
    finish(1);
  }
  print_line("STOPPED");
  finish(0);
}
