// Launches on one spoken sentence: a scripted speech model where the app keeps its model, which
// reads "I like the red car." from any audio, and espeak-ng saying it in media/speech.wav.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "platform/process.h"
#include "shell_gui/main_window_launch.h"
#include "support/whisper_test_model.h"

namespace mv::test {

class SpokenSentenceLaunch : public MainWindowLaunch {
 protected:
  void SetUp() override {
    MainWindowLaunch::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(
        install_scripted_whisper_model(dir / "data", "<0>| I| like| the| red| car.|<200>", 3));
    std::filesystem::create_directories(dir / "media");
    speech = (dir / "media" / "speech.wav").string();
    auto said = platform::run_captured({"espeak-ng", "-w", speech, "I like the red car."});
    ASSERT_TRUE(said && said->status.success());
  }

  // Whether the transcript file holds the sentence as one block, its end where the recogniser
  // put it within the speech.
  static bool holds_the_sentence(const std::filesystem::path& srt) {
    return std::regex_match(
        read_file(srt),
        std::regex("1\n00:00:00,000 --> 00:00:0[0-2],\\d{3}\nI like the red car\\.\n"));
  }

  std::string speech;
};

}  // namespace mv::test
