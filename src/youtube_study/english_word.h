// English word lookup for the study panel: normalising the clicked text, asking the online
// dictionary and keeping its answers in a process-wide cache.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace mv {

class CommandTable;

struct WordDefinition {
  std::string part_of_speech;
  std::string definition;
  std::optional<std::string> example;
};

struct EnglishWordEntry {
  std::string word;
  std::optional<std::string> phonetic;
  std::vector<WordDefinition> definitions;
};

// {"word", "phonetic", "definitions": [{"partOfSpeech", "definition", "example"}]}, absent
// values as null.
nlohmann::ordered_json english_word_entry_json(const EnglishWordEntry& entry);

// The plain lower-case word ("Hello," → "hello"), or none when the text holds no acceptable
// English word.
std::optional<std::string> normalize_english_word(std::string_view text);

// The entry for `word` from the dictionary's parsed answer: the first non-empty phonetic and at
// most four definitions, walked in order.
EnglishWordEntry reduce_dictionary_answer(const std::string& word, const nlohmann::json& answer);

// Normalises, answers from the cache or asks the dictionary; one message on failure.
Result<EnglishWordEntry> lookup_english_word(const std::string& word);

void register_english_word_commands(CommandTable& table);

#ifdef MIRAVANE_TEST_HOOKS
// The cache's words, sorted; and a way to start a test from an empty cache.
std::vector<std::string> cached_english_words();
void clear_english_word_cache();
#endif

}  // namespace mv
