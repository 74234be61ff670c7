// A private sound server for one test: its own runtime folder, a null output as the default
// device, and PULSE_SERVER naming its socket while the fixture lives. Where the server can't
// start, `running()` is false and `why_not()` says why, for the test to skip.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/process.h"
#include "support/media_fixture.h"
#include "support/test_support.h"

namespace mv::test {

class PrivatePulse {
 public:
  PrivatePulse();
  PrivatePulse(const PrivatePulse&) = delete;
  PrivatePulse& operator=(const PrivatePulse&) = delete;

  bool running() const { return daemon_.has_value(); }
  const std::string& why_not() const { return why_not_; }
  const std::string& sink() const { return sink_; }
  // Plays a sound file into the null output and waits until it has been played.
  Status play(const std::filesystem::path& file) const;

 private:
  TempDir run_;
  std::string sink_ = "miravane_test_sink";
  std::string why_not_;
  // A client configuration that never starts a server of its own.
  std::filesystem::path client_conf_ = run_.write("client.conf", "autospawn = no\n");
  ScopedEnv env_{{{"PULSE_SERVER", "unix:" + (run_ / "native").string()},
                  {"PULSE_CLIENTCONFIG", client_conf_.string()}}};
  // Last, so the server is gone before its folder.
  std::optional<platform::ChildProcess> daemon_;
};

// Speech from espeak-ng as a WAV file; its length in seconds goes to `seconds`.
Result<std::filesystem::path> write_speech_wav(const TempDir& dir, const std::string& text,
                                               double& seconds);

}  // namespace mv::test
