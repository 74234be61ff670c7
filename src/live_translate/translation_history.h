// The last few source and translation pairs of one stream of texts, sent as context with the
// next text. Owned by one task; never shared or saved.
#pragma once

#include <deque>
#include <string>
#include <string_view>

namespace mv {

inline constexpr std::size_t TRANSLATION_HISTORY_LIMIT = 3;

struct TranslationPair {
  std::string source;  // normalised, as it was sent
  std::string translation;
  bool operator==(const TranslationPair&) const = default;
};

// Oldest first.
using TranslationHistory = std::deque<TranslationPair>;

// Stores the pair with the source normalised; an empty translation is not stored.
void remember_translation_pair(TranslationHistory& history, std::string_view source,
                               std::string_view translation);

}  // namespace mv
