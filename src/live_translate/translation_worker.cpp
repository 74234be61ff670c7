/*
 * Works through a session's requests on one thread. place sorts each incoming request into a queue
 * of finals or a single preview slot, where a newer preview overwrites the older one. run empties
 * the channel before every translation and takes finals first, so a preview gets its turn just
 * when no final waits. Finals and previews are translated with the same history, but only
 * successful finals are added to it. The state has no lock because the worker's own thread alone
 * touches it.
 */
#include "live_translate/translation_worker.h"

#include <fmt/format.h>

#include <cstdio>
#include <deque>
#include <optional>

#include "live_translate/translate_request.h"
#include "live_translate/translation_history.h"

namespace mv {

namespace {

struct Pending {
  std::uint64_t id = 0;
  std::string text;
};

class Worker {
 public:
  Worker(App& app, TranslationReceiver& receiver, TranslateOptions options, TranslateClient& client,
         SharedFlag exiting)
      : app_(app),
        receiver_(receiver),
        options_(std::move(options)),
        client_(client),
        exiting_(std::move(exiting)) {}

  void run() {
    while (!exiting()) {
      // A waiting preview is worked on without waiting for more.
      if (!preview_) {
        auto request = receiver_.recv();
        if (!request) return;
        place(std::move(*request));
      }
      // Goes round again while finals wait, including any that came in during a preview's
      // translation. A preview still waiting afterwards is picked up by the outer loop, which then
      // skips the blocking recv.
      do {
        drain();
        if (exiting()) return;
        if (!finals_.empty()) {
          translate_final();
        } else if (preview_) {
          translate_preview();
        }
      } while (!finals_.empty());
    }
  }

 private:
  void place(TranslationRequest request) {
    if (request.kind == RequestKind::Final) {
      // The final supersedes a waiting preview of the same segment; a preview of another segment
      // stays.
      if (preview_ && preview_->id == request.id) preview_.reset();
      finals_.push_back({request.id, std::move(request.text)});
      return;
    }
    // A preview that arrives behind its own queued final is dropped, as it would be shown after
    // the finished text.
    if (final_queued(request.id)) return;
    preview_ = Pending{request.id, std::move(request.text)};
  }

  // Without a flag the worker never counts as exiting.
  bool exiting() const { return exiting_ && exiting_->load(); }

  void drain() {
    ChannelState state = ChannelState::Empty;
    while (auto request = receiver_.try_recv(state)) place(std::move(*request));
  }

  bool final_queued(std::uint64_t id) const {
    for (const auto& item : finals_) {
      if (item.id == id) return true;
    }
    return false;
  }

  void emit(std::uint64_t id, std::string translation, bool is_final) {
    LiveTranslateSegmentPayload payload;
    payload.id = id;
    payload.translation = std::move(translation);
    payload.is_final = is_final;
    (void)emit_live_segment(app_, payload);
  }

  void translate_final() {
    Pending item = std::move(finals_.front());
    finals_.pop_front();
    auto outcome = translate_one(client_, item.text, history_, options_, true);
    if (!outcome) {
      fmt::print(stderr, "[live-translate] translation failed: {}\n", outcome.error());
      std::fflush(stderr);
      // An empty translation still tells the pages that the segment is done.
      emit(item.id, "", true);
      return;
    }
    emit(item.id, outcome->shown_text, true);
    // The history gets base_text, not the easy rewrite, so later requests see the plain
    // translation as context. After a failure nothing is stored.
    remember_translation_pair(history_, item.text, outcome->base_text);
  }

  void translate_preview() {
    Pending item = std::move(*preview_);
    // The slot is cleared before the request, so a newer preview placed by the drain below isn't
    // lost.
    preview_.reset();
    auto outcome = translate_one(client_, item.text, history_, options_, true);
    // Requests that came in during the blocking call must be sorted first, or the check below
    // would miss a final that is still in the channel.
    drain();
    // Its final came in meanwhile and will be shown instead.
    if (final_queued(item.id)) return;
    if (outcome) emit(item.id, outcome->shown_text, false);
  }

  App& app_;
  TranslationReceiver& receiver_;
  TranslateOptions options_;
  TranslateClient& client_;
  SharedFlag exiting_;
  std::deque<Pending> finals_;
  std::optional<Pending> preview_;
  TranslationHistory history_;
};

}  // namespace

void run_translation_worker(App& app, TranslationReceiver receiver, TranslateOptions options,
                            SharedFlag exiting) {
  auto client = make_translate_client(LIVE_TRANSLATE_TIMEOUT_MS);
  // Without a client the receiver goes now, and later requests are dropped by their senders.
  if (!client) return;
  // A plain pointer is enough here: the Worker below holds the shared flag until run returns, so
  // it outlives every request.
  client->cut_off = exiting.get();
  Worker(app, receiver, std::move(options), *client, std::move(exiting)).run();
}

}  // namespace mv
