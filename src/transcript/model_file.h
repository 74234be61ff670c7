// The one speech model file, the recognition languages and the recognition thread count.
#pragma once

#include <filesystem>
#include <string>

#include "core/app.h"
#include "core/result.h"

namespace mv {

inline constexpr const char* kWhisperModelFileName = "ggml-large-v3-turbo.bin";

// "<app data>/whisper/ggml-large-v3-turbo.bin"; creates the "whisper" folder. The file itself is
// not looked at.
Result<std::string> whisper_model_path(App& app);

// One of the nine codes, exactly; the answer is a NUL-terminated constant of our own.
Result<const char*> check_transcript_language(const std::string& code);

// The processors this process may use, clamped to 1..8; 4 when the count is unknown or 0.
int recognition_thread_count();
int recognition_thread_count_from(long processors);

// The check every user of the model file makes before handing it to whisper.cpp: a regular
// file (links followed) larger than 1,000,000 bytes that starts with the ggml magic. whisper.cpp
// accepts files cut short and then throws or computes on garbage.
bool is_usable_model_file(const std::filesystem::path& path);
inline constexpr std::uintmax_t kMinModelFileBytes = 1'000'000;

}  // namespace mv
