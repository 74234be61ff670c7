// Runs one IPC command through the real dispatcher and runtime, without a window:
//   miravane-invoke [--window L] [--header K=V] [--body-file F] [--json-file F]
//                   [--wait-event NAME [--until KEY=V1[,V2...]]] [--timeout S] [--stdin]
//                   COMMAND [JSON]
// Prints "EVENT <name> <json>" per event, then "OK <json>", "OK-BYTES <n>" or "ERR <message>".
// --wait-event then waits for an event of that name whose payload has "done": true, or with
// --until whose member KEY is one of the strings (an event before the answer counts).
// --stdin: after the first answer, each line "COMMAND [JSON]" of standard input is run as it
// arrives, in the same process, its answer printed the same way.
// Exit status: 0 when every answer was OK, 1 on an ERR, 2 on a timeout or a usage error.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "app/app_lifecycle.h"
#include "app/headless_app.h"
#include "core/dispatcher.h"
#include "core/http_client.h"
#include "ffmpeg/ffmpeg_progress.h"
#include "live_translate/engine_slots.h"
#include "media_convert/image_body.h"
#include "platform/process.h"
#include "platform/process_entry.h"
#include "platform/replace_file.h"
#include "tool_output.h"
#include "upscale/upscale_commands.h"

namespace {

using namespace mv;

using tool::finish;
using tool::print_line;

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr,
               "%s\nusage: miravane-invoke [--window L] [--header K=V] [--body-file F] "
               "[--json-file F] [--wait-event NAME [--until KEY=V1[,V2...]]] [--timeout S] "
               "[--stdin] COMMAND [JSON]\n",
               why.c_str());
  finish(2);
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Waits for the command's answer and, with --wait-event, for a finished job event.
struct Outcome {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Result<Answer>> answer;
  bool event_done = false;
};

// Whether a payload of the awaited event ends the wait.
struct EventGoal {
  std::optional<std::string> key;  // none: "done": true
  std::set<std::string> values;

  bool reached(const json& payload) const {
    if (!payload.is_object()) return false;
    if (!key) return payload.value("done", false) == true;
    auto it = payload.find(*key);
    return it != payload.end() && it->is_string() && values.count(it->get<std::string>()) > 0;
  }
};

// "COMMAND [JSON]": the command and the trimmed rest.
std::pair<std::string, std::string> split_line(const std::string& line) {
  const auto blank = " \t\r";
  const auto start = line.find_first_not_of(blank);
  if (start == std::string::npos) return {};
  const auto end = line.find_first_of(blank, start);
  std::string command = line.substr(start, end == std::string::npos ? end : end - start);
  std::string rest;
  if (end != std::string::npos) {
    const auto from = line.find_first_not_of(blank, end);
    const auto to = line.find_last_not_of(blank);
    if (from != std::string::npos) rest = line.substr(from, to - from + 1);
  }
  return {command, rest};
}

}  // namespace

int main(int argc, char** argv) {
  mv::platform::ignore_sigxfsz();
  mv::http::global_init();
  // Children die with the tool, whichever way it ends.
  platform::end_on_termination_signals([] {
    platform::end_all_children();
    platform::remove_pending_replacements();
  });
  std::string window = "main";
  std::map<std::string, std::string> headers;
  std::optional<std::string> body_file, json_file, wait_event;
  double timeout_s = 600;
  bool from_stdin = false;
  EventGoal goal;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage("missing value for " + a);
      return argv[++i];
    };
    if (a == "--window") {
      window = value();
    } else if (a == "--header") {
      std::string kv = value();
      auto eq = kv.find('=');
      if (eq == std::string::npos) usage("--header needs K=V");
      std::string name = kv.substr(0, eq);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      headers[name] = kv.substr(eq + 1);
    } else if (a == "--body-file") {
      body_file = value();
    } else if (a == "--json-file") {
      json_file = value();
    } else if (a == "--wait-event") {
      wait_event = value();
    } else if (a == "--until") {
      std::string kv = value();
      auto eq = kv.find('=');
      if (eq == std::string::npos || eq == 0) usage("--until needs KEY=V1[,V2...]");
      goal.key = kv.substr(0, eq);
      std::string list = kv.substr(eq + 1);
      for (std::size_t at = 0;;) {
        const auto comma = list.find(',', at);
        goal.values.insert(list.substr(at, comma == std::string::npos ? comma : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
    } else if (a == "--stdin") {
      from_stdin = true;
    } else if (a == "--timeout") {
      timeout_s = std::stod(value());
    } else {
      positional.push_back(a);
    }
  }
  if (positional.empty() || positional.size() > 2) usage("one command and at most one JSON text");
  if (goal.key && !wait_event) usage("--until needs --wait-event");

  Outcome outcome;
  auto on_event = [&](const std::string&, const std::string& event, const std::string& payload) {
    print_line("EVENT " + event + " " + payload);
    if (!wait_event || event != *wait_event) return;
    auto parsed = json::parse(payload, nullptr, false);
    if (goal.reached(parsed)) {
      std::lock_guard lock(outcome.mutex);
      outcome.event_done = true;
      outcome.changed.notify_all();
    }
  };
  HeadlessApp app(on_event);
  set_ffmpeg_progress_sink([&app](const FfmpegProgressPayload& p) {
    app.emit_all("ffmpeg-progress", ffmpeg_progress_json(p));
  });
  ManagedStates states;
  Runtime runtime;
  CommandTable table = build_command_table();
  CommandContext ctx{app, states, runtime};

  Body body = json::object();
  if (body_file) {
    auto bytes = read_file(*body_file);
    if (!bytes) usage("cannot read " + *body_file);
    body = Bytes(bytes->begin(), bytes->end());
  } else {
    std::optional<std::string> text;
    if (json_file) {
      text = read_file(*json_file);
      if (!text) usage("cannot read " + *json_file);
    } else if (positional.size() == 2) {
      text = positional[1];
    }
    if (text) {
      auto parsed = parse_command_json(positional[0], *text);
      if (parsed.is_discarded()) usage("the arguments are not JSON");
      body = std::move(parsed);
    }
  }

  // _exit skips every destructor: stop the engines a command started so none is orphaned.
  auto leave = [&states](int code) {
    raise_upscale_cancel_at_exit(states.upscale);
    stop_live_translation(states.live_translate, LiveStopReason::ProcessExit);
    finish(code);
  };
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long long>(timeout_s * 1000));

  // Runs one request and prints its answer; false for an ERR.
  auto run = [&](const std::string& command, Body request_body,
                 std::map<std::string, std::string> request_headers) {
    {
      std::lock_guard lock(outcome.mutex);
      outcome.answer.reset();
    }
    InvokeRequest request{
        .command = command,
        .body = std::move(request_body),
        .headers = std::move(request_headers),
        .window_label = window,
        .webview_label = window,
        .resolver = Resolver([&](Result<Answer> answer) {
          std::lock_guard lock(outcome.mutex);
          outcome.answer = std::move(answer);
          outcome.changed.notify_all();
        }),
    };
    handle_invoke(table, ctx, std::move(request));
    std::unique_lock lock(outcome.mutex);
    if (!outcome.changed.wait_until(lock, deadline, [&] { return outcome.answer.has_value(); })) {
      print_line("TIMEOUT");
      leave(2);
    }
    Result<Answer> answer = std::move(*outcome.answer);
    lock.unlock();
    if (!answer) {
      print_line("ERR " + answer.error());
      return false;
    }
    if (auto* j = std::get_if<JsonAnswer>(&*answer)) {
      print_line("OK ", j->text);
    } else {
      print_line("OK-BYTES " + std::to_string(std::get<Bytes>(*answer).size()));
    }
    return true;
  };

  bool all_ok = run(positional[0], std::move(body), std::move(headers));
  if (!all_ok && !from_stdin) leave(1);
  if (from_stdin) {
    std::string line;
    while (std::getline(std::cin, line)) {
      auto [command, text] = split_line(line);
      if (command.empty()) continue;
      Body line_body = json::object();
      if (!text.empty()) {
        auto parsed = parse_command_json(command, text);
        if (parsed.is_discarded()) {
          print_line("ERR the arguments are not JSON");
          all_ok = false;
          continue;
        }
        line_body = std::move(parsed);
      }
      all_ok = run(command, std::move(line_body), {}) && all_ok;
    }
  }
  const int code = all_ok ? 0 : 1;
  if (wait_event) {
    std::unique_lock lock(outcome.mutex);
    if (!outcome.changed.wait_until(lock, deadline, [&] { return outcome.event_done; })) {
      print_line("TIMEOUT");
      leave(2);
    }
  }
  leave(code);
}
