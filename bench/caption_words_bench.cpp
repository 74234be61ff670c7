// The caption bridge's word comparison on captions as long as a request body allows (32,000
// words in 64 KiB), in the three shapes a caption takes: the previous one extended, scrolled on
// by one word, and all new. Each is one accept_caption, as the bridge runs it for one request.
// Goal: well under 100 ms each, so one caption never holds the bridge.
//   caption_words_bench [WORDS]
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/headless_app.h"
#include "live_translate/caption_intake.h"

using namespace mv;
using Clock = std::chrono::steady_clock;

namespace {

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 32000;
  HeadlessApp app([](const std::string&, const std::string&, const std::string&) {});
  auto [sender, receiver] = make_channel<TranslationRequest>();
  CaptionActivity activity;

  std::vector<std::string> base(n, "la"), scrolled(n, "La");
  base.front() = "x";
  scrolled.back() = "y";
  std::vector<std::string> extended = base, fresh(n, "new");
  extended.push_back("more");
  const std::pair<const char*, const std::vector<std::string>*> shapes[] = {
      {"extended", &extended}, {"scrolled by one word", &scrolled}, {"all new", &fresh}};
  for (const auto& [name, next] : shapes) {
    CaptionIntake intake;
    accept_caption(intake, {join(base), "v", false, 0}, app, sender, activity);
    const std::string text = join(*next);
    const auto start = Clock::now();
    accept_caption(intake, {text, "v", false, 0}, app, sender, activity);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    fmt::print("{:>22}: {} words, {:.1f} ms\n", name, n, ms);
    ChannelState state;
    while (receiver.try_recv(state)) {
    }
  }
}
