/*
 * Runs a PulseAudio daemon on a Unix socket in a temporary folder, plays files into its null sink
 * with paplay, and makes test speech with espeak-ng. The constructor spawns the daemon and polls
 * the socket; the process is kept only once a connection is accepted, so a failed start leaves a
 * reason and no daemon. The short-lived tools run to their end with their output in a log, whose
 * text becomes the error.
 */
#include "support/pulse_fixture.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace mv::test {

namespace {

bool socket_accepts(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address starts zeroed and its last byte is never written, so the path stays
  // null-terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

Status run_to_end(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  platform::SpawnOptions options{.argv = argv, .out_file = log.string(), .err_file = log.string()};
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return err(child.error());
  auto ended = child->wait();
  if (!ended) return err(ended.error());
  if (ended->code != 0) return err(argv[0] + " failed: " + read_file(log));
  return ok_status();
}

}  // namespace

PrivatePulse::PrivatePulse() {
  // The name must match the one in PULSE_SERVER, which the header sets from the same folder.
  const std::filesystem::path socket = run_ / "native";
  // The sinks come before the socket, so a client that can connect finds the default output.
  platform::SpawnOptions options{
      .argv = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
               "-L", "module-null-sink sink_name=" + sink_, "-L", "module-always-sink", "-L",
               "module-native-protocol-unix socket=" + socket.string() + " auth-anonymous=1"},
      .out_file = (run_ / "daemon.log").string(),
      .err_file = (run_ / "daemon.log").string(),
      .env = {{"HOME", run_.path().string()},
              {"XDG_RUNTIME_DIR", run_.path().string()},
              {"XDG_CONFIG_HOME", (run_ / "config").string()},
              {"PULSE_RUNTIME_PATH", (run_ / "runtime").string()},
              {"PULSE_STATE_PATH", (run_ / "state").string()}}};
  auto spawned = platform::ChildProcess::spawn(options);
  if (!spawned) {
    why_not_ = "the sound server can't start: " + spawned.error();
    return;
  }
  // The socket is tried every 20 ms for at most 15 seconds. A daemon that has already exited ends
  // the wait at once, with its log as the reason.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!socket_accepts(socket)) {
    auto status = spawned->try_wait();
    if ((status.ok() && status->has_value()) || std::chrono::steady_clock::now() > deadline) {
      why_not_ = "the sound server didn't start: " + read_file(run_ / "daemon.log");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  daemon_.emplace(std::move(*spawned));
}

Status PrivatePulse::play(const std::filesystem::path& file) const {
  return run_to_end({"paplay", "--device=" + sink_, file.string()}, run_ / "paplay.log");
}

Result<std::filesystem::path> write_speech_wav(const TempDir& dir, const std::string& text,
                                               double& seconds) {
  const std::filesystem::path wav = dir / "speech.wav";
  if (auto made = run_to_end({"espeak-ng", "-w", wav.string(), text}, dir / "espeak.log"); !made) {
    return err(made.error());
  }
  // espeak-ng writes a plain 44-byte header: mono 16-bit at the rate in bytes 24-27.
  const std::string bytes = read_file(wav);
  if (bytes.size() < 44) return err("espeak-ng wrote no sound");
  std::uint32_t rate = 0;
  std::memcpy(&rate, bytes.data() + 24, sizeof rate);
  // One channel of two-byte samples: 44144 bytes at a rate of 22050 leave 44100 bytes of sound,
  // and 44100 / (2 * 22050) is 1 second.
  seconds = static_cast<double>(bytes.size() - 44) / (2.0 * rate);
  return wav;
}

}  // namespace mv::test
