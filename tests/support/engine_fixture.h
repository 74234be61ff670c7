// Engine roots for tests: a stand-in server installed under a root, and free loopback ports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace mv::test {

// A loopback port nothing listens on, which no other test process is given while this one runs.
std::uint16_t free_loopback_port();

// True when something accepts connections on 127.0.0.1:port.
bool loopback_port_answers(std::uint16_t port);

struct StandinInstall {
  bool gpu = false;
  bool speech = false;
};

// Writes a translation record (and a speech record) under `root` naming the stand-in server
// (installed as data/engine/bin/llama-server) with a model and template beside it.
void install_engine_standin(const std::filesystem::path& root, StandinInstall options = {});

}  // namespace mv::test
