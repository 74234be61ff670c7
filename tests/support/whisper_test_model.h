// Tiny whisper model files in the ggml format, generated at test time: "random" weights, or
// "scripted" ones whose output is a chosen token sequence for any audio.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"

namespace mv::test {

struct WhisperTestModelOptions {
  enum class Kind { Random, Scripted };
  Kind kind = Kind::Random;
  std::uint64_t seed = 1;  // random weights

  // Scripted: tokens separated by "|"; "<N>" is the timestamp at N hundredths of a second, any
  // other piece one text token (e.g. "<0>| Hello| world.|<150>"). The end-of-text token is
  // appended. Prompt length 3 (sot, language, transcribe) fits timestamped runs, 4 (with the
  // no-timestamps token) clip runs; with 4 the timestamps are dropped, since whisper.cpp
  // suppresses them there.
  std::string script;
  int prompt_length = 3;

  // Dimensions: audio and text share the state width (at least 64 for scripted models).
  int state = 64;
  int heads = 2;
  int layers = 1;       // encoder blocks, and decoder blocks unless text_layers is set
  int text_layers = 0;  // decoder blocks; 0: as many as `layers`

  // False leaves " " out of the vocabulary: whisper_full then throws std::out_of_range.
  bool blank_token = true;
};

Status write_whisper_test_model(const std::filesystem::path& out,
                                const WhisperTestModelOptions& options);

Status write_scripted_whisper_model(const std::filesystem::path& out, const std::string& script,
                                    int prompt_length);
Status write_random_whisper_model(const std::filesystem::path& out, std::uint64_t seed);

// A scripted model where the app looks for its model under the data folder `data`.
Status install_scripted_whisper_model(const std::filesystem::path& data, const std::string& script,
                                      int prompt_length);

}  // namespace mv::test
