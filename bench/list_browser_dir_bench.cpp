// list_browser_dir on a folder of 100,000 files in tmpfs, against
// `find -maxdepth 1 -printf | sort -V` over the same folder. Goal: under 300 ms and at most 2x.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "lib/browser.h"
#include "lib/dispatcher.h"
#include "lib/headless_app.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One run of the command through the real dispatcher; answers the answer's size.
size_t list_once(const mv::CommandTable& table, mv::CommandContext& ctx, const std::string& dir) {
  std::promise<mv::Result<mv::Answer>> done;
  auto future = done.get_future();
  mv::InvokeRequest request{.command = "list_browser_dir",
                            .body = mv::json{{"path", dir}},
                            .resolver = mv::Resolver([&done](mv::Result<mv::Answer> a) {
                              done.set_value(std::move(a));
                            })};
  mv::handle_invoke(table, ctx, std::move(request));
  auto answer = future.get();
  if (!answer) {
    std::fprintf(stderr, "list_browser_dir failed: %s\n", answer.error().c_str());
    std::exit(1);
  }
  return std::get<mv::JsonAnswer>(*answer).text.size();
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  const fs::path base = fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
  const fs::path dir = base / ("mv-bench-list-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const char* exts[] = {"mp4", "png", "mp3", "txt", "jpg"};
  for (int i = 0; i < count; ++i) {
    std::ofstream(dir / ("clip " + std::to_string(i * 7919 % count) + "." + exts[i % 5])) << "x";
  }
  for (int i = 0; i < count / 100; ++i) fs::create_directory(dir / ("folder" + std::to_string(i)));

  mv::HeadlessApp app(nullptr);
  mv::ManagedStates states;
  mv::Runtime runtime;
  mv::CommandContext ctx{app, states, runtime};
  const auto table = mv::build_command_table();

  double ours = 1e9, theirs = 1e9, walk = 1e9;
  size_t bytes = 0;
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    bytes = list_once(table, ctx, dir.string());
    ours = std::min(ours, ms_since(start));

    start = Clock::now();
    auto listing = mv::read_browser_dir(dir.string(), false);
    walk = std::min(walk, ms_since(start));

    start = Clock::now();
    auto run = mv::platform::run_captured(
        {"sh", "-c", "find \"$1\" -maxdepth 1 -printf '%y %s %f\\n' | sort -V", "sh",
         dir.string()});
    theirs = std::min(theirs, ms_since(start));
    if (!run || !run->status.success()) {
      std::fprintf(stderr, "find | sort -V failed\n");
      return 1;
    }
  }
  fs::remove_all(dir);
  std::printf("entries %d (+%d folders), answer %zu bytes\n", count, count / 100, bytes);
  std::printf("list_browser_dir   %8.1f ms (best of 5)\n", ours);
  std::printf("  of it the walk  %8.1f ms (read_browser_dir alone)\n", walk);
  std::printf("find | sort -V     %8.1f ms (best of 5)\n", theirs);
  std::printf("ratio %.2f; goal: under 300 ms and at most 2x -> %s\n", ours / theirs,
              ours < 300 && ours <= 2 * theirs ? "met" : "MISSED");
  return 0;
}
