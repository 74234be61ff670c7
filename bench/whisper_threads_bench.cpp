// whisper_threads_bench MODEL SECONDS THREADS...
// Times one long-form style whisper_full over SECONDS of a synthetic tone for each thread count,
// with the build's backend (CPU, or BLAS with -DMIRAVANE_WHISPER_BLAS=ON). See whisper-blas.md.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "transcript/whisper_binding.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: whisper_threads_bench MODEL SECONDS THREADS...\n", stderr);
    return 2;
  }
  using namespace mv::whisper;
  auto ctx = Context::load(argv[1], recognition_context_params());
  if (!ctx) {
    std::fprintf(stderr, "%s\n", ctx.error().c_str());
    return 1;
  }
  std::vector<float> audio(static_cast<std::size_t>(std::atof(argv[2]) * 16000));
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(i * 0.17f);
  for (int a = 3; a < argc; ++a) {
    auto state = State::create(*ctx);
    if (!state) return 1;
    auto p = greedy_full_params();
    p.n_threads = std::atoi(argv[a]);
    p.no_context = true;
    p.suppress_nst = true;
    p.language = "en";
    p.greedy.best_of = 5;
    const auto start = std::chrono::steady_clock::now();
    auto ran = state->full(p, audio.data(), static_cast<int>(audio.size()));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("threads %2d  %.2f s  %s\n", p.n_threads, took.count(),
                ran ? "ok" : ran.error().c_str());
  }
  return 0;
}
