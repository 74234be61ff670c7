// A stand-in for the upscaling engine, installed from a ZIP like the real one. It takes the
// engine's command line (-i -o -n -s -t -g -f -m), refuses a models folder without the pair of
// files for -n/-s as the engine does, and writes each input enlarged -s times through Debian's
// ffmpeg: a file to -o, or every entry of a folder into the folder -o under its own stem with
// the -f extension (an entry ffmpeg can't read gets an error line, and the rest go on).
// Progress goes to standard error as "NN.NN%" lines.
//
// Environment knobs:
//   UPSCALE_STANDIN_MODE    "fail" (error lines, exit 3), "hang" (never ends), "empty" (exit 0
//                           without writing anything), "slow" (a pause before each progress line)
//   UPSCALE_STANDIN_DELAY_MS the pause of "slow" (default 400)
//   UPSCALE_STANDIN_RECORD  a file to which the arguments and the working folder are appended
//   UPSCALE_STANDIN_EXTRA   in folder mode, this many more images ("extra-N") beside the
//                           enlarged ones, then one more progress line and a pause
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

void progress(double percent) {
  if (env_or("UPSCALE_STANDIN_MODE", "") == "slow") {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::atoi(env_or("UPSCALE_STANDIN_DELAY_MS", "400").c_str())));
  }
  std::fprintf(stderr, "%.2f%%\n", percent);
  std::fflush(stderr);
}

int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", 0, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One image enlarged `scale` times in the format the engine names ("png", "jpg", "webp").
bool enlarge(const fs::path& in, const fs::path& out, const std::string& scale,
             const std::string& format) {
  const std::string codec = format == "jpg" ? "mjpeg" : format == "webp" ? "libwebp" : "png";
  std::vector<std::string> args{"/usr/bin/ffmpeg", "-v", "error", "-y"};
  // The engine reads names as they are; ffmpeg would take a "%d" for a frame number.
  if (in.string().find('%') != std::string::npos)
    args.insert(args.end(), {"-f", "image2", "-pattern_type", "none"});
  args.insert(args.end(), {"-i", "file:" + in.string(), "-vf",
                           "scale=iw*" + scale + ":ih*" + scale + ":flags=neighbor", "-frames:v",
                           "1", "-c:v", codec});
  if (format == "jpg") args.insert(args.end(), {"-pix_fmt", "yuvj444p"});
  args.insert(args.end(), {"-f", "image2", "-update", "1", "file:" + out.string()});
  return run(args) == 0 && fs::is_regular_file(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opts;
  for (int i = 1; i + 1 < argc; i += 2) opts[argv[i]] = argv[i + 1];

  if (const std::string record = env_or("UPSCALE_STANDIN_RECORD", ""); !record.empty()) {
    std::ofstream out(record, std::ios::app);
    out << "cwd " << fs::current_path().string() << "\n";
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
    out << "end\n";
  }

  const std::vector<std::string> flags{"-i", "-o", "-n", "-s", "-t", "-g", "-f", "-m"};
  bool shape_ok = argc == 17;
  for (std::size_t k = 0; shape_ok && k < flags.size(); ++k) shape_ok = argv[1 + 2 * k] == flags[k];
  if (!shape_ok || opts["-t"] != "200" || opts["-g"] != "0") {
    std::fprintf(stderr, "invalid command line\n");
    return 2;
  }

  const std::string name = opts["-n"], scale = opts["-s"];
  const std::string base =
      name == "realesr-animevideov3" ? name + "-x" + scale : name;  // x4plus has one pair
  for (const char* ext : {".param", ".bin"}) {
    const fs::path model = fs::path(opts["-m"]) / (base + ext);
    if (!fs::is_regular_file(model)) {
      std::fprintf(stderr, "fopen %s failed\n", model.c_str());
      return 255;
    }
  }

  const std::string mode = env_or("UPSCALE_STANDIN_MODE", "");
  progress(0);
  if (mode == "fail") {
    std::fprintf(stderr, "vkCreateInstance failed -9\ninvalid gpu device\n");
    return 3;
  }
  if (mode == "hang") {
    for (;;) pause();
  }
  if (mode == "empty") return 0;
  if (mode == "slow") {
    for (int step = 1; step <= 8; ++step) progress(step * 10.0);
  }

  const fs::path input = opts["-i"], output = opts["-o"];
  const std::string format = opts["-f"];
  if (!fs::is_directory(input)) {
    if (!enlarge(input, output, scale, format)) {
      std::fprintf(stderr, "decode image %s failed\n", input.c_str());
      return 1;
    }
    progress(100);
    return 0;
  }
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(input)) entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end());
  fs::create_directories(output);
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const fs::path target = output / (entries[k].stem().string() + "." + format);
    if (!enlarge(entries[k], target, scale, format)) {
      std::fprintf(stderr, "decode image %s failed\n", entries[k].c_str());
    }
    progress(100.0 * static_cast<double>(k + 1) / static_cast<double>(entries.size()));
  }
  if (const int extra = std::atoi(env_or("UPSCALE_STANDIN_EXTRA", "0").c_str()); extra > 0) {
    fs::path sample;
    for (const auto& entry : fs::directory_iterator(output))
      if (entry.path().extension() == "." + format) sample = entry.path();
    for (int n = 1; n <= extra && !sample.empty(); ++n) {
      fs::copy_file(sample, output / ("extra-" + std::to_string(n) + "." + format),
                    fs::copy_options::overwrite_existing);
    }
    progress(100);
    // Long enough for a poll to count them.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  return 0;
}
