#include "support/engine_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>

#include "support/test_support.h"

namespace mv::test {

namespace fs = std::filesystem;

namespace {

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

// False when something holds the port.
bool bind_loopback(int fd, std::uint16_t port) {
  const auto addr = loopback_address(port);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

// Holds the port for this process until it exits: a name in the abstract socket namespace, which
// the kernel frees with the process.
bool claim_for_this_process(std::uint16_t port) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string name = "miravane-test-port-" + std::to_string(port);
  // The first byte of sun_path stays zero, which marks an abstract name, so no file is created.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  // Each byte within the length belongs to an abstract name, so the length stops at the name's
  // end; sizeof addr would add trailing zeros to it.
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) return true;  // kept open
  ::close(fd);
  return false;
}

}  // namespace

std::uint16_t free_loopback_port() {
  // Below the kernel's ephemeral range, so no outgoing connection takes it, and claimed, so a
  // test beside this one never gets the same port before this one's server binds it.
  static std::mutex mutex;
  // The generator is shared by all threads, hence the lock; its random seed lets parallel
  // processes start from different ports.
  static std::mt19937 random{std::random_device{}()};
  std::lock_guard lock(mutex);
  std::uniform_int_distribution<int> pick(10000, 17899);
  for (;;) {
    const auto port = static_cast<std::uint16_t>(pick(random));
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool unused = bind_loopback(probe, port);
    ::close(probe);
    // The claim is tried only on an unused port. It also holds against this process, so a later
    // call can't return the same port.
    if (unused && claim_for_this_process(port)) return port;
  }
}

bool loopback_port_answers(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto addr = loopback_address(port);
  // A listening socket is enough to succeed, even if its owner has not called accept yet.
  const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return answered;
}

void install_engine_standin(const fs::path& root, StandinInstall options) {
  const std::string standin =
      read_file(fs::path(MIRAVANE_SOURCE_DIR) / "tests/support/engine_standin.py");
  auto write = [&](const fs::path& rel, const std::string& text, bool executable = false) {
    fs::create_directories((root / rel).parent_path());
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // mode changes.
    std::ofstream(root / rel, std::ios::binary) << text;
    if (executable) fs::permissions(root / rel, fs::perms::owner_all, fs::perm_options::add);
  };
  write("data/engine/bin/llama-server", standin, true);
  write("data/engine/models/model.gguf", "model");
  write("data/engine/vuruz-translate.jinja", "template");
  // These paths don't point into `root`; only their parts from "data" onward match the files
  // written above.
  nlohmann::json record = {{"backend", options.gpu ? "gpu" : "cpu"},
                           {"llama_server", "C:\\e\\data\\engine\\bin\\llama-server"},
                           {"model_path", "C:\\e\\data\\engine\\models\\model.gguf"},
                           {"template_path", "C:\\e\\data\\engine\\vuruz-translate.jinja"},
                           {"version", 1}};
  write("data/engine/installation.json", record.dump(2));
  if (options.speech) {
    write("data/nemotron/bin/speech-server", standin, true);
    write("data/nemotron/model.nemo", "model");
    write("data/nemotron/installation.json",
          nlohmann::json{{"executable", "/x/data/nemotron/bin/speech-server"},
                         {"model", "/x/data/nemotron/model.nemo"}}
              .dump());
  }
}

}  // namespace mv::test
