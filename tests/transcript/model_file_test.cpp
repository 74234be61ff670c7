// The model file's place, the language gate, the thread count and the model-file check.
#include "transcript/model_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "app/headless_app.h"
#include "support/test_support.h"
#include "support/whisper_test_model.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Checks the small decisions made before a speech model is used: which language codes are
// accepted, how many threads recognition gets, where the model file belongs and whether a file can
// pass for a model. The language and thread tests call plain functions with tables of inputs. The
// path tests point the data folder at a temporary directory, and the last test cuts and forges
// copies of a generated model.
const std::string kModelLanguageMessage = localized(
    {"Only English, Korean, Spanish, German, French, Italian, Portuguese, Japanese, and Chinese "
     "are supported",
     "対応言語は英語・韓国語・スペイン語・ドイツ語・フランス語・イタリア語・ポルトガル語・日本語・"
     "中国語のみです"});

TEST(CheckTranscriptLanguage, AcceptsExactlyTheNineCodes) {
  for (const char* code : {"en", "ko", "es", "de", "fr", "it", "pt", "ja", "zh"}) {
    auto r = check_transcript_language(code);
    ASSERT_TRUE(r) << code;
    EXPECT_STREQ(*r, code);
  }
  for (const char* code :
       {"EN", "En", " en", "en ", "en-US", "english", "auto", "", "e", "ru", "enx", "e\0"}) {
    auto r = check_transcript_language(code);
    ASSERT_FALSE(r) << '"' << code << '"';
    EXPECT_EQ(r.error(), kModelLanguageMessage);
  }
  // The explicit length keeps the NUL inside the string; the literal in the list above arrives as
  // a plain "e".
  auto with_nul = check_transcript_language(std::string("e\0", 2));
  EXPECT_FALSE(with_nul);
}

TEST(RecognitionThreadCount, ClampsTheOnlineCount) {
  // Zero or less falls back to 4, 1 to 8 are used as they are, and anything higher is held at 8.
  const std::pair<long, int> table[] = {{-1, 4}, {0, 4}, {1, 1}, {2, 2}, {8, 8}, {9, 8}, {64, 8}};
  for (auto [online, threads] : table) EXPECT_EQ(recognition_thread_count_from(online), threads);
  const int here = recognition_thread_count();
  EXPECT_GE(here, 1);
  EXPECT_LE(here, 8);
}

class ModelPathTest : public ::testing::Test {
 protected:
  // The app member is already constructed when this runs, so the path has to be looked up at the
  // call for the tests to see this folder.
  void SetUp() override { setenv("XDG_DATA_HOME", dir.path().c_str(), 1); }
  TempDir dir;
  HeadlessApp app{nullptr};
};

TEST_F(ModelPathTest, CreatesTheFolderAndNamesTheFileWhetherOrNotItExists) {
  auto first = whisper_model_path(app);
  ASSERT_TRUE(first) << first.error();
  const fs::path expected =
      dir.path() / "com.quobrel.tarnelo.free" / "whisper" / "ggml-large-v3-turbo.bin";
  EXPECT_EQ(*first, expected.string());
  EXPECT_TRUE(fs::is_directory(expected.parent_path()));
  EXPECT_FALSE(fs::exists(expected));
  // Once the file exists the answer must stay the same: the path says where the model belongs, not
  // that it is there.
  dir.write("com.quobrel.tarnelo.free/whisper/ggml-large-v3-turbo.bin", "x");
  auto second = whisper_model_path(app);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
}

TEST_F(ModelPathTest, AFileWhereTheFolderBelongsIsReported) {
  dir.write("com.quobrel.tarnelo.free/whisper", "not a folder");
  auto r = whisper_model_path(app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), localized({"Couldn't create the runtime folder: {}",
                                  "ランタイムフォルダを作成できません: {}"},
                                 os_error_text(ENOTDIR)));
}

TEST(UsableModelFile, NeedsARegularFileOverAMillionBytesWithTheMagic) {
  TempDir dir;
  const fs::path model = dir / "model.bin";
  ASSERT_TRUE(test::write_random_whisper_model(model, 3));
  auto cut_copy = [&](const std::string& name, std::uintmax_t size) {
    // The copy is whole before it is shortened, so its beginning stays genuine and only the size
    // differs.
    fs::copy_file(model, dir / name);
    fs::resize_file(dir / name, size);
    return dir / name;
  };
  // At 1,500,000 bytes the size is sufficient, so only the first four bytes can get this file
  // refused.
  std::string wrong_magic(1'500'000, '\0');
  std::memcpy(wrong_magic.data(), "ggml", 4);
  fs::create_symlink(model, dir / "link.bin");
  fs::create_directory(dir / "folder.bin");

  // The limit is strict: 1,000,001 bytes pass and 1,000,000 do not. A model cut among its tensors
  // still counts as usable, because the check does not look that far.
  const std::pair<fs::path, bool> table[] = {
      {model, true},
      {dir / "link.bin", true},
      {cut_copy("tensors.bin", 2'000'000), true},    // cut among the tensors
      {cut_copy("just-over.bin", 1'000'001), true},  // inside the token embedding
      {cut_copy("exact.bin", 1'000'000), false},
      {cut_copy("vocab.bin", 600'000), false},  // cut inside the vocabulary
      {dir.write("wrong-magic.bin", wrong_magic), false},
      {dir / "folder.bin", false},
      {dir / "missing.bin", false},
  };
  for (const auto& [path, usable] : table) {
    EXPECT_EQ(is_usable_model_file(path), usable) << path.filename();
  }
}

}  // namespace
}  // namespace mv
