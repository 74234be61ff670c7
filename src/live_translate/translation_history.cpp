/*
 * Keeps the context for later requests: a new pair goes to the back and the oldest leaves at the
 * front, so a fourth pair pushes out the first.
 */
#include "live_translate/translation_history.h"

#include "live_translate/source_text.h"

namespace mv {

void remember_translation_pair(TranslationHistory& history, std::string_view source,
                               std::string_view translation) {
  if (translation.empty()) return;
  history.push_back({normalize_source_text(source), std::string(translation)});
  while (history.size() > TRANSLATION_HISTORY_LIMIT) history.pop_front();
}

}  // namespace mv
