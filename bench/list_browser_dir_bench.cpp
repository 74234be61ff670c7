// list_browser_dir on a folder of N files (default 100,000) in tmpfs and on the disk, against
// `find -maxdepth 1 -printf | sort -V` over the same folder, run alternately; medians.
//   list_browser_dir_bench [N] [ROUNDS] [DISK_FOLDER]   (DISK_FOLDER defaults to the temp folder)
// Goal: at most 0.6x and under 250 ms in tmpfs.
//   list_browser_dir_bench --calls N DIR
// runs the command N times on DIR in this fresh process and prints each call's wall and CPU time
// and the minor page faults it caused (bench/list_browser_dir_first.sh compares the first call
// with the later ones).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "app/headless_app.h"
#include "core/dispatcher.h"
#include "file_browser/browser.h"
#include "platform/managed_states.h"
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

// CPU time (user + system) of this process's threads, or of its waited-for children.
double cpu_ms(int who) {
  rusage u{};
  ::getrusage(who, &u);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

long minor_faults() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// "call K WALL_MS CPU_MS FAULTS BYTES" for each of `calls` runs on an existing folder.
int time_calls(const mv::CommandTable& table, mv::CommandContext& ctx, const std::string& dir,
               int calls) {
  for (int k = 1; k <= calls; ++k) {
    const long faults = minor_faults();
    const double cpu = cpu_ms(RUSAGE_SELF);
    const auto start = Clock::now();
    const std::size_t bytes = list_once(table, ctx, dir);
    const double wall = ms_since(start);
    std::printf("call %d %.1f %.1f %ld %zu\n", k, wall, cpu_ms(RUSAGE_SELF) - cpu,
                minor_faults() - faults, bytes);
  }
  return 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Heap bytes a listing from read_browser_dir holds per entry (the entry and its two strings).
double bytes_per_entry(const mv::BrowserListing& listing) {
  if (listing.entries.empty()) return 0;
  double total = 0;
  for (const auto& e : listing.entries) {
    total += sizeof e;
    if (e.path.capacity() > 15) total += e.path.capacity() + 1;
    if (e.name.capacity() > 15) total += e.name.capacity() + 1;
  }
  return total / static_cast<double>(listing.entries.size());
}

struct Figures {
  double ours, walk, theirs, per_entry, ours_cpu, theirs_cpu;
  size_t bytes;
};

Figures measure(const mv::CommandTable& table, mv::CommandContext& ctx, const fs::path& dir,
                int count, int rounds) {
  fs::create_directories(dir);
  const char* exts[] = {"mp4", "png", "mp3", "txt", "jpg"};
  for (int i = 0; i < count; ++i) {
    std::ofstream(dir / ("clip " + std::to_string(i * 7919 % count) + "." + exts[i % 5])) << "x";
  }
  for (int i = 0; i < count / 100; ++i) fs::create_directory(dir / ("folder" + std::to_string(i)));

  std::vector<double> ours, theirs, walk, ours_cpu, theirs_cpu;
  Figures f{};
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    double cpu = cpu_ms(RUSAGE_SELF);
    f.bytes = list_once(table, ctx, dir.string());
    ours.push_back(ms_since(start));
    ours_cpu.push_back(cpu_ms(RUSAGE_SELF) - cpu);

    start = Clock::now();
    cpu = cpu_ms(RUSAGE_CHILDREN);
    auto run = mv::platform::run_captured(
        {"sh", "-c", "find \"$1\" -maxdepth 1 -printf '%y %s %f\\n' | sort -V", "sh",
         dir.string()});
    theirs.push_back(ms_since(start));
    theirs_cpu.push_back(cpu_ms(RUSAGE_CHILDREN) - cpu);
    if (!run || !run->status.success()) {
      std::fprintf(stderr, "find | sort -V failed\n");
      std::exit(1);
    }

    start = Clock::now();
    auto listing = mv::read_browser_dir(dir.string(), false);
    walk.push_back(ms_since(start));
    if (listing) f.per_entry = bytes_per_entry(*listing);
  }
  fs::remove_all(dir);
  f.ours = median(ours);
  f.walk = median(walk);
  f.theirs = median(theirs);
  f.ours_cpu = median(ours_cpu);
  f.theirs_cpu = median(theirs_cpu);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const bool calls_mode = argc == 4 && std::string(argv[1]) == "--calls";
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const fs::path disk = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
  const fs::path shm = fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
  const std::string name = "mv-bench-list-" + std::to_string(::getpid());

  mv::HeadlessApp app(nullptr);
  mv::ManagedStates states;
  mv::Runtime runtime;
  mv::CommandContext ctx{app, states, runtime};
  const auto table = mv::build_command_table();
  if (calls_mode) return time_calls(table, ctx, argv[3], std::max(1, std::atoi(argv[2])));

  std::printf("entries %d (+%d folders), medians of %d alternating rounds\n", count, count / 100,
              rounds);
  for (const auto& [label, base] : {std::pair{"tmpfs", shm}, std::pair{"disk", disk}}) {
    const Figures f = measure(table, ctx, base / name, count, rounds);
    std::printf("[%s, %s] answer %zu bytes, %.0f bytes per entry held\n", label, base.c_str(),
                f.bytes, f.per_entry);
    std::printf("  list_browser_dir   %8.1f ms (CPU %.1f ms)\n", f.ours, f.ours_cpu);
    std::printf("  read_browser_dir   %8.1f ms (the same walk, a path string per entry)\n", f.walk);
    std::printf("  find | sort -V     %8.1f ms (CPU %.1f ms)\n", f.theirs, f.theirs_cpu);
    std::printf("  ratio %.2f; goal: at most 0.6 and under 250 ms -> %s\n", f.ours / f.theirs,
                f.ours < 250 && f.ours <= 0.6 * f.theirs ? "met" : "MISSED");
  }
  return 0;
}
