// make-test-whisper-model OUT (--scripted "SCRIPT" --prompt-length 3|4 | --random --seed N)
//                         [--state N] [--layers N] [--no-blank-token]
// Writes a tiny whisper model file for tests; see tests/support/whisper_test_model.h.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/whisper_test_model.h"

namespace {

// Returns the exit status 2, so main can end with "return usage()"; a failed write exits with 1
// instead.
int usage() {
  std::fputs(
      "usage: make-test-whisper-model OUT (--scripted SCRIPT --prompt-length 3|4 | --random "
      "--seed N) [--state N] [--layers N] [--no-blank-token]\n",
      stderr);
  return 2;
}

// Accepts only a whole decimal number: "12" passes, "12x" stops at the x and fails, and "" fails
// because end stays at text. out is overwritten even on failure.
bool parse_number(const char* text, long long& out) {
  char* end = nullptr;
  out = std::strtoll(text, &end, 10);
  return end && *end == '\0' && end != text;
}

}  // namespace

int main(int argc, char** argv) {
  mv::test::WhisperTestModelOptions o;
  std::string out;
  bool scripted = false, random = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // A value option given last matches no branch below and, starting with "--", ends in usage().
    const bool has_value = i + 1 < argc;
    long long n = 0;
    if (a == "--scripted" && has_value) {
      scripted = true;
      o.script = argv[++i];
    } else if (a == "--random") {
      random = true;
    } else if (a == "--no-blank-token") {
      o.blank_token = false;
    } else if ((a == "--prompt-length" || a == "--seed" || a == "--state" || a == "--layers") &&
               has_value) {
      // ++i consumes the value, so the loop does not take it for the output path. The sign check
      // matters because parse_number accepts "-1".
      if (!parse_number(argv[++i], n) || n < 0) return usage();
      if (a == "--prompt-length") o.prompt_length = static_cast<int>(n);
      if (a == "--seed") o.seed = static_cast<std::uint64_t>(n);
      if (a == "--state") o.state = static_cast<int>(n);
      if (a == "--layers") o.layers = static_cast<int>(n);
    } else if (out.empty() && !a.starts_with("--")) {
      out = a;
    } else {
      return usage();
    }
  }
  // Equal flags mean neither or both modes were given; exactly one is required.
  if (out.empty() || scripted == random) return usage();
  o.kind = scripted ? mv::test::WhisperTestModelOptions::Kind::Scripted
                    : mv::test::WhisperTestModelOptions::Kind::Random;
  auto written = mv::test::write_whisper_test_model(out, o);
  if (!written) {
    std::fprintf(stderr, "make-test-whisper-model: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
