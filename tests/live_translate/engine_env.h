// A test's own HOME, XDG folders and engine ports, with the engine state it starts servers in.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/identity.h"
#include "engine_setup/installation.h"
#include "live_translate/engine_process.h"
#include "live_translate/engine_slots.h"
#include "support/engine_fixture.h"
#include "support/llama_test_model.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace mv::test {

#ifdef MIRAVANE_LLAMA_SERVER_PATH
// The real llama-server with the tiny test model and our chat template, recorded under root.
inline void install_real_llama(const std::filesystem::path& root) {
  const std::filesystem::path data = root / "data/engine";
  std::filesystem::create_directories(data);
  ASSERT_TRUE(write_test_llama_model(data / "tiny.gguf").ok());
  const std::string chat_template = read_file(std::filesystem::path(MIRAVANE_SOURCE_DIR) /
                                              "src/engine_setup/vuruz-translate.jinja");
  std::ofstream(data / "vuruz-translate.jinja", std::ios::binary) << chat_template;
  std::ofstream(data / "installation.json") << nlohmann::json{
      {"backend", "cpu"},
      {"llama_server", MIRAVANE_LLAMA_SERVER_PATH},
      {"model_path", (data / "tiny.gguf").string()},
      {"template_path", (data / "vuruz-translate.jinja").string()},
      {"version", 1}}.dump();
}
#endif

struct EngineEnv {
  TempDir home;
  std::uint16_t port = free_loopback_port();
  std::uint16_t speech_port = free_loopback_port();
  ScopedEnv env{{{"HOME", home.path().string()},
                 {"XDG_DATA_HOME", (home / "data").string()},
                 {"XDG_CACHE_HOME", (home / "cache").string()},
                 {"XDG_CONFIG_HOME", (home / "config").string()},
                 {"MIRAVANE_TEST_TRANSLATION_PORT", std::to_string(port)},
                 {"MIRAVANE_TEST_SPEECH_PORT", std::to_string(speech_port)},
                 {"MIRAVANE_TEST_ENGINE_POLL_MS", "50"},
                 {"STANDIN_MODE", std::nullopt},
                 {"STANDIN_NOT_READY", std::nullopt},
                 {"STANDIN_READY_FILE", std::nullopt},
                 {"STANDIN_CHAT_FAULTS", std::nullopt},
                 {"STANDIN_HOLD", std::nullopt},
                 {"STANDIN_SPEECH_SCRIPT", std::nullopt}}};
  std::filesystem::path own = *engine_root();
  std::filesystem::path logs = home / "cache" / config::kIdentifier / "live-translate";
  LiveTranslateState state;

  ~EngineEnv() {
    kill_engine_process(state, EngineSlot::Translation);
    kill_engine_process(state, EngineSlot::Speech);
  }
  EngineInstallation installed(StandinInstall options = {}) {
    install_engine_standin(own, options);
    auto read = read_engine_installation(own);
    EXPECT_TRUE(read.ok()) << read.error();
    return read.ok() ? *read : EngineInstallation{};
  }
  std::string log(const char* name = "translation.log") const {
    return read_file(*engine_log_folder() / name);
  }
  std::optional<pid_t> slot_pid(EngineSlot slot = EngineSlot::Translation) {
    return *state.engine_slot(slot).with(
        [](std::optional<platform::ChildProcess>& held) -> std::optional<pid_t> {
          if (!held) return std::nullopt;
          return held->pid();
        });
  }
  // The chat requests the stand-in logged since its last start, in arrival order.
  struct Chat {
    int connection = 0;
    std::string body;
  };
  std::vector<Chat> chats() const {
    std::vector<Chat> out;
    const std::string log_text = log();
    const std::string tag = "standin chat on connection ";
    for (auto at = log_text.find(tag); at != std::string::npos; at = log_text.find(tag, at)) {
      at += tag.size();
      const auto colon = log_text.find(": ", at);
      const auto end = log_text.find('\n', colon);
      out.push_back({std::stoi(log_text.substr(at, colon - at)),
                     log_text.substr(colon + 2, end - colon - 2)});
    }
    return out;
  }
};

}  // namespace mv::test
