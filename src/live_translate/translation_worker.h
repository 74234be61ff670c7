// The translation worker of a live session: translates the session's segment requests one at
// a time, every final in order and, when no final waits, only the newest preview.
#pragma once

#include "live_translate/sentence_cutter.h"
#include "live_translate/translate_options.h"
#include "platform/managed_states.h"

namespace mv {

class App;

inline constexpr long LIVE_TRANSLATE_TIMEOUT_MS = 30000;

// Runs until the channel is closed and empty, so whatever was queued before the session ended
// is still translated. Reports through segment events and, per failed final, a line on stderr.
// The process's exit signal, when given and raised, cuts the request in flight off and ends
// the worker before its next translation. Blocks the calling thread.
void run_translation_worker(App& app, TranslationReceiver receiver, TranslateOptions options,
                            SharedFlag exiting = nullptr);

}  // namespace mv
