#include "support/engine_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace mv::test {

namespace fs = std::filesystem;

std::uint16_t free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool loopback_port_answers(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return answered;
}

void install_engine_standin(const fs::path& root, StandinInstall options) {
  const std::string standin =
      read_file(fs::path(MIRAVANE_SOURCE_DIR) / "tests/support/engine_standin.py");
  auto write = [&](const fs::path& rel, const std::string& text, bool executable = false) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << text;
    if (executable) fs::permissions(root / rel, fs::perms::owner_all, fs::perm_options::add);
  };
  write("data/engine/bin/llama-server", standin, true);
  write("data/engine/models/model.gguf", "model");
  write("data/engine/vuruz-translate.jinja", "template");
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
