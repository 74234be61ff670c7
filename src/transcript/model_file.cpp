/*
 * Settles what a transcription job needs before recognition: where the model file belongs, whether
 * a file can be a model, which language codes are accepted and how many threads to use. The
 * functions keep no state, and failures come back as localized errors or a plain false.
 */
#include "transcript/model_file.h"

#include <array>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/messages.h"
#include "platform/processors.h"

namespace mv {

namespace {

constexpr Msg kNoDataDir{"Couldn't get the app data folder: {}",
                         "アプリデータフォルダを取得できません: {}"};
constexpr Msg kNoRuntimeDir{"Couldn't create the runtime folder: {}",
                            "ランタイムフォルダを作成できません: {}"};
constexpr Msg kUnsupportedLanguage{
    "Only English, Korean, Spanish, German, French, Italian, Portuguese, Japanese, and Chinese "
    "are supported",
    "対応言語は英語・韓国語・スペイン語・ドイツ語・フランス語・イタリア語・ポルトガル語・日本語・"
    "中国語のみです"};

constexpr std::array<const char*, 9> kLanguageCodes{"en", "ko", "es", "de", "fr",
                                                    "it", "pt", "ja", "zh"};

}  // namespace

Result<std::string> whisper_model_path(App& app) {
  auto data_dir = app.app_data_dir();
  if (!data_dir) return err(localized(kNoDataDir, data_dir.error()));
  const std::filesystem::path folder = std::filesystem::path(*data_dir) / "whisper";
  std::error_code ec;
  // A folder that already exists is no error, so repeated calls are fine.
  std::filesystem::create_directories(folder, ec);
  if (ec) return err(localized(kNoRuntimeDir, os_error_text(ec.value())));
  return (folder / kWhisperModelFileName).string();
}

Result<const char*> check_transcript_language(const std::string& code) {
  for (const char* known : kLanguageCodes) {
    if (code.size() == 2 && code == known) return known;
  }
  return err(localized(kUnsupportedLanguage));
}

int recognition_thread_count_from(long processors) {
  if (processors <= 0) return 4;
  // Compared as a long before the cast, so a huge count can't overflow int: 6 stays 6, 64 becomes
  // 8.
  return processors > 8 ? 8 : static_cast<int>(processors);
}

int recognition_thread_count() {
  return recognition_thread_count_from(platform::usable_processor_count());
}

bool is_usable_model_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  const auto size = std::filesystem::file_size(path, ec);
  // A file of exactly 1,000,000 bytes is refused too. ec is tested first because a failed
  // file_size returns the largest possible value.
  if (ec || size <= kMinModelFileBytes) return false;
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  if (!in.read(magic, sizeof magic)) return false;
  // These are the bytes of 0x67676d6c in little-endian order, the same number model_layout.cpp
  // checks as kGgmlMagic.
  return std::memcmp(magic, "lmgg", 4) == 0;
}

}  // namespace mv
