// The pages' translation commands: a batch of texts with progress and cancel, and one word.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/ipc.h"
#include "core/result.h"
#include "live_translate/translate_options.h"
#include "platform/managed_states.h"

namespace mv {

class CommandTable;

inline constexpr long TRANSLATE_REQUEST_TIMEOUT_MS = 60000;
inline constexpr std::size_t TRANSLATE_WORD_MAX_CHARS = 200;
inline constexpr const char* TRANSLATE_PROGRESS_EVENT = "translate-texts://progress";

// The options argument: none (absent or null) gives the defaults.
Result<TranslateOptions> take_translate_options(const std::optional<json>& value);

// {"done":..,"total":..} to every window; a failure to send changes nothing.
void emit_translate_progress(App& app, std::uint64_t done, std::uint64_t total);

// Puts a new batch flag into the state, raising the one it replaces. A broken lock leaves the
// batch unreachable by a cancel.
SharedFlag register_translate_job(LiveTranslateState& state);

// Empties the field when it still holds this very flag.
void release_translate_job(LiveTranslateState& state, const SharedFlag& flag);

// Takes the registered flag out and raises it.
void cancel_translate_job(LiveTranslateState& state);

void register_translate_commands(CommandTable& table);

}  // namespace mv
