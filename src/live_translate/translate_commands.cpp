/*
 * Carries out the translation commands called by the pages. Both translating commands read and
 * sanitise their options, resolve the engine, make sure it runs, and send text through
 * translate_one, with one more try after a failure. A batch also registers a cancel flag in the
 * shared LiveTranslateState, which has room for one: a newer batch raises the flag of the older,
 * and the cancel command takes the flag out and raises it. The batch looks at its flag before each
 * text and removes its registration when it ends.
 */
#include "live_translate/translate_commands.h"

#include <fmt/format.h>

#include <cstdio>

#include "core/dispatcher.h"
#include "core/messages.h"
#include "core/text.h"
#include "engine_setup/installation.h"
#include "integrations/http_target.h"
#include "live_translate/engine_process.h"
#include "live_translate/translate_request.h"

namespace mv {

namespace {

const Msg kCancelled{"Translation was cancelled", "翻訳を中止しました"};
const Msg kChooseWordToTranslate{"Choose a word to translate", "訳す言葉を選んでください"};

// Unicode scalar values of valid UTF-8: every byte that doesn't continue a sequence.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  // Bytes of the form 10xxxxxx continue a sequence: "訳す" has 6 bytes, 4 of them such, and counts
  // 2.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

Result<TranslateClient> translating_client() {
  return make_translate_client(integrations::time_limit_ms(TRANSLATE_REQUEST_TIMEOUT_MS,
                                                           "MIRAVANE_TEST_TRANSLATE_TIMEOUT_MS"));
}

// The batch's registration, released on every way out.
class TranslateJob {
 public:
  explicit TranslateJob(LiveTranslateState& state)
      : state_(state), flag_(register_translate_job(state)) {}
  ~TranslateJob() { release_translate_job(state_, flag_); }
  // A copy would release the same registration a second time.
  TranslateJob(const TranslateJob&) = delete;
  TranslateJob& operator=(const TranslateJob&) = delete;
  bool cancelled() const { return flag_->load(); }

 private:
  LiveTranslateState& state_;
  SharedFlag flag_;
};

// The texts one by one, each with the call's earlier pairs; a failed text is tried once more
// after the engine was made sure of again.
Result<std::vector<std::string>> translate_batch(App& app, LiveTranslateState& state,
                                                 const EngineInstallation& installation,
                                                 const std::vector<std::string>& texts,
                                                 const TranslateOptions& options,
                                                 const TranslateJob& job) {
  auto ready = ensure_engine_running(state, installation, EngineSlot::Translation);
  if (!ready) return std::move(ready).take_error();
  auto client = translating_client();
  if (!client) return std::move(client).take_error();
  const std::uint64_t total = texts.size();
  emit_translate_progress(app, 0, total);

  TranslationHistory history;
  std::vector<std::string> answers;
  answers.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Looked at between texts only, so a request under way ends first. A cancel discards the
    // answers gathered so far; one raised during the last text no longer has an effect.
    if (job.cancelled()) return err(localized(kCancelled));
    const std::string& text = texts[i];
    auto outcome = translate_one(*client, text, history, options, true);
    if (!outcome) {
      // If the engine can't be made ready again the whole batch fails; if only the second try
      // fails, just this text does.
      auto again = ensure_engine_running(state, installation, EngineSlot::Translation);
      if (!again) return std::move(again).take_error();
      outcome = translate_one(*client, text, history, options, true);
    }
    if (outcome) {
      // Only a translated text enters the history, and with its base_text, whereas the page gets
      // shown_text.
      remember_translation_pair(history, text, outcome->base_text);
      answers.push_back(std::move(outcome->shown_text));
    } else {
      fmt::print(stderr, "[translate-texts] {}\n", outcome.error());
      std::fflush(stderr);
      // An empty string holds the place, so answers[i] still belongs to texts[i].
      answers.emplace_back();
    }
    // Failed texts count as well: a batch of three reports 0, 1, 2 and 3 of 3.
    emit_translate_progress(app, i + 1, total);
  }
  return answers;
}

Result<Answer> translate_texts(Call& call) {
  const auto& texts = call.args.texts("texts");
  auto options = take_translate_options(call.args.opt_record("options"));
  if (!options) {
    return err(
        fmt::format("invalid args `options` for command `translate_texts`: {}", options.error()));
  }
  const TranslateOptions clean = sanitize_translate_options(std::move(*options));
  auto resolved = resolve_engine(call.args.opt_text("root"));
  if (!resolved) return std::move(resolved).take_error();
  LiveTranslateState& state = call.states().live_translate;
  // Registering raises the flag of a batch still running, so it comes after the checks: a call
  // refused for its options or root leaves that batch alone.
  TranslateJob job(state);
  auto answers = translate_batch(call.app(), state, resolved->installation, texts, clean, job);
  if (!answers) return std::move(answers).take_error();
  return json_answer(json(*answers));
}

// Not registered as a job, so translate_texts_cancel doesn't reach it. Unlike in a batch, a second
// failure is returned as the call's error.
Result<Answer> translate_word(Call& call) {
  auto options = take_translate_options(call.args.opt_record("options"));
  if (!options) {
    return err(
        fmt::format("invalid args `options` for command `translate_word`: {}", options.error()));
  }
  const TranslateOptions clean = sanitize_translate_options(std::move(*options));
  const std::string word = defuse_reserved_marks(trim_unicode_whitespace(call.args.text("text")));
  // The limit counts characters after trimming, not bytes: 200 kanji of 3 bytes each pass, 201
  // don't.
  if (word.empty() || char_count(word) > TRANSLATE_WORD_MAX_CHARS) {
    return err(localized(kChooseWordToTranslate));
  }
  auto resolved = resolve_engine(call.args.opt_text("root"));
  if (!resolved) return std::move(resolved).take_error();
  LiveTranslateState& state = call.states().live_translate;
  const auto& installation = resolved->installation;
  auto ready = ensure_engine_running(state, installation, EngineSlot::Translation);
  if (!ready) return std::move(ready).take_error();
  auto client = translating_client();
  if (!client) return std::move(client).take_error();
  // A word is translated alone and never rewritten.
  const TranslationHistory no_context;
  auto outcome = translate_one(*client, word, no_context, clean, false);
  if (!outcome) {
    auto again = ensure_engine_running(state, installation, EngineSlot::Translation);
    if (!again) return std::move(again).take_error();
    outcome = translate_one(*client, word, no_context, clean, false);
    if (!outcome) return std::move(outcome).take_error();
  }
  return json_answer(json(outcome->shown_text));
}

}  // namespace

Result<TranslateOptions> take_translate_options(const std::optional<json>& value) {
  if (!value || value->is_null()) return TranslateOptions{};
  return read_translate_options(*value);
}

void emit_translate_progress(App& app, std::uint64_t done, std::uint64_t total) {
  app.emit_all(TRANSLATE_PROGRESS_EVENT, fmt::format(R"({{"done":{},"total":{}}})", done, total));
}

SharedFlag register_translate_job(LiveTranslateState& state) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // Raising the old flag and storing the new one in one locked step leaves no moment at which a
  // cancel would find neither.
  state.translate_job_cancel.with([&](std::optional<SharedFlag>& held) {
    if (held) (*held)->store(true);
    held = flag;
  });
  return flag;
}

// A replaced batch can end after the newer one has registered. Without the comparison its release
// would remove the newer flag, and a cancel would find nothing to raise.
void release_translate_job(LiveTranslateState& state, const SharedFlag& flag) {
  state.translate_job_cancel.with([&](std::optional<SharedFlag>& held) {
    // The same flag object, not an equal value.
    if (held && held->get() == flag.get()) held.reset();
  });
}

// With no batch registered nothing happens. The batch's own release later finds the field empty,
// or holding a newer flag, and leaves it as it is.
void cancel_translate_job(LiveTranslateState& state) {
  std::optional<SharedFlag> taken;
  state.translate_job_cancel.with([&](std::optional<SharedFlag>& held) { taken.swap(held); });
  if (taken) (*taken)->store(true);
}

void register_translate_commands(CommandTable& table) {
  table.add("translate_texts", translate_texts);
  // Answers null without waiting for the batch to stop, whether or not one was running.
  table.add("translate_texts_cancel", [](Call& call) -> Result<Answer> {
    cancel_translate_job(call.states().live_translate);
    return null_answer();
  });
  table.add("translate_word", translate_word);
  table.check_arg("translate_texts", "options", &check_translate_options);
  table.check_arg("translate_word", "options", &check_translate_options);
  table.refuse_nul_paths("translate_texts", {{"root", kEngineNotSetUp}});
  table.refuse_nul_paths("translate_word", {{"root", kEngineNotSetUp}});
}

}  // namespace mv
