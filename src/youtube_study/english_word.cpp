/*
 * Looks up an English word in an online dictionary and reduces the answer to a pronunciation and a
 * few definitions. The text is first normalised, and that form serves as both cache key and last
 * part of the request URL. On a cache miss, the handlers collect a bounded body and note how the
 * status decided the matter; the verdict, transport failures and parsing are then dealt with in
 * that order. Results are kept in a process-wide cache under a mutex, including empty ones for
 * unknown words, while errors are never stored.
 */
#include "youtube_study/english_word.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

#include "core/dispatcher.h"
#include "core/http_client.h"
#include "core/ipc.h"
#include "core/messages.h"
#include "core/strict_json.h"
#include "integrations/http_target.h"

namespace mv {

namespace {

constexpr const char* kDictionaryBase = "https://api.dictionaryapi.dev/api/v2/entries/en/";
constexpr long kDictionaryTimeoutMs = 10000;
constexpr std::uint64_t kMaxAnswerBytes = 1u << 20;
constexpr std::size_t kMaxWordBytes = 40;
constexpr std::size_t kMaxDefinitions = 4;
constexpr std::size_t kMaxCachedWords = 300;

constexpr Msg kChooseWord{"Choose an English word", "英単語を選んでください"};
constexpr Msg kCannotReach{"Couldn't reach the dictionary: {}", "辞書に接続できません: {}"};
constexpr Msg kCannotRead{"Couldn't read the dictionary: {}", "辞書を読めません: {}"};

// english_word_cache: normalised word → entry; emptied whole when full, never written out.
struct WordCache {
  std::mutex mutex;
  std::map<std::string, EnglishWordEntry> entries;
};

WordCache& english_word_cache() {
  static WordCache cache;
  return cache;
}

// Returns a copy made under the lock, because another thread may empty the map as soon as the lock
// is released.
std::optional<EnglishWordEntry> cached_entry(const std::string& word) {
  auto& cache = english_word_cache();
  std::lock_guard lock(cache.mutex);
  auto it = cache.entries.find(word);
  if (it == cache.entries.end()) return std::nullopt;
  return it->second;
}

void cache_entry(const EnglishWordEntry& entry) {
  auto& cache = english_word_cache();
  std::lock_guard lock(cache.mutex);
  // With 300 words stored, the next store empties the map and leaves just the new entry, even if
  // its word was already there.
  if (cache.entries.size() >= kMaxCachedWords) cache.entries.clear();
  cache.entries.insert_or_assign(entry.word, entry);
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Gives null for a non-object, a missing key or another type, so callers can skip odd data without
// further tests. The pointer refers into the given object and lives no longer than it.
const json* array_member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return nullptr;
  return &*it;
}

// An entry's pronunciation: its "phonetic" text (even empty), else the first "phonetics"
// element with a "text".
std::optional<std::string> phonetic_candidate(const json& entry) {
  // An empty text is returned too and ends the search in this entry; reduce_dictionary_answer then
  // turns it down and tries the next entry.
  if (const auto* phonetic = string_member(entry, "phonetic")) return *phonetic;
  if (const json* phonetics = array_member(entry, "phonetics")) {
    for (const json& item : *phonetics) {
      if (const auto* text = string_member(item, "text")) return *text;
    }
  }
  return std::nullopt;
}

// How the dictionary's head decided the lookup, when it did.
enum class HeadVerdict { ReadBody, UnknownWord, Refused };

}  // namespace

// Missing values are written as null rather than left out, so every key is present in the output,
// in the order of insertion.
ordered_json english_word_entry_json(const EnglishWordEntry& entry) {
  ordered_json definitions = ordered_json::array();
  for (const auto& d : entry.definitions) {
    ordered_json item;
    item["partOfSpeech"] = d.part_of_speech;
    item["definition"] = d.definition;
    item["example"] = d.example ? ordered_json(*d.example) : ordered_json(nullptr);
    definitions.push_back(std::move(item));
  }
  ordered_json out;
  out["word"] = entry.word;
  out["phonetic"] = entry.phonetic ? ordered_json(*entry.phonetic) : ordered_json(nullptr);
  out["definitions"] = std::move(definitions);
  return out;
}

std::optional<std::string> normalize_english_word(std::string_view text) {
  // Stripping bytes also strips whole non-ASCII characters: all their bytes are >= 0x80.
  while (!text.empty() && !is_ascii_letter(text.front())) text.remove_prefix(1);
  while (!text.empty() && !is_ascii_letter(text.back())) text.remove_suffix(1);
  // The length is tested after stripping, so surrounding quotes or spaces do not count towards the
  // 40 bytes.
  if (text.empty() || text.size() > kMaxWordBytes) return std::nullopt;
  std::string word;
  word.reserve(text.size());
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Inside the word only letters, hyphens and apostrophes may stand: "Don't!" becomes "don't",
    // while "ice cream" is refused. This also lets the result go into a URL path without escaping.
    if (!((c >= 'a' && c <= 'z') || c == '-' || c == '\'')) return std::nullopt;
    word.push_back(c);
  }
  return word;
}

// Parts of an unexpected shape are skipped one by one, so a single odd element does not lose the
// rest. An answer that is no array gives an entry with the word alone.
EnglishWordEntry reduce_dictionary_answer(const std::string& word, const json& answer) {
  EnglishWordEntry entry{word, std::nullopt, {}};
  if (!answer.is_array()) return entry;
  for (const json& item : answer) {
    if (!entry.phonetic) {
      auto candidate = phonetic_candidate(item);
      // The first non-empty pronunciation wins, and later entries are no longer asked for one.
      if (candidate && !candidate->empty()) entry.phonetic = std::move(*candidate);
    }
    const json* meanings = array_member(item, "meanings");
    if (!meanings) continue;
    for (const json& meaning : *meanings) {
      if (!meaning.is_object()) continue;
      const auto* pos = string_member(meaning, "partOfSpeech");
      const json* definitions = array_member(meaning, "definitions");
      if (!definitions) continue;
      for (const json& d : *definitions) {
        const auto* definition = string_member(d, "definition");
        if (!definition) continue;
        const auto* example = string_member(d, "example");
        entry.definitions.push_back(
            {pos ? *pos : std::string(), *definition,
             example ? std::optional<std::string>(*example) : std::nullopt});
        // The limit of four runs across all entries and meanings together. Returning here also
        // means that later entries are not searched for a pronunciation.
        if (entry.definitions.size() == kMaxDefinitions) return entry;
      }
    }
  }
  return entry;
}

Result<EnglishWordEntry> lookup_english_word(const std::string& text) {
  const auto word = normalize_english_word(text);
  if (!word) return err(localized(kChooseWord));
  // A hit may be an entry without definitions, stored for a word the dictionary did not know.
  if (auto cached = cached_entry(*word)) return std::move(*cached);

  http::Request request;
  integrations::aim_request(request, kDictionaryBase + *word);
  request.user_agent = "Miravane";
  request.total_timeout_ms =
      integrations::time_limit_ms(kDictionaryTimeoutMs, "MIRAVANE_TEST_DICTIONARY_TIMEOUT_MS");
  request.connect_timeout_ms = request.total_timeout_ms;
  request.read_timeout_ms = 0;  // the whole-exchange limit alone applies

  HeadVerdict verdict = HeadVerdict::ReadBody;
  std::string body;
  http::Handlers handlers;
  // Refusing in the head handler ends the exchange there, so a 404 or an error status never
  // waits for a body that may not come.
  handlers.on_head = [&](const http::ResponseHead& head) -> Status {
    if (head.status == 404) {
      // The verdict is set before the error is returned, since the outcome alone would not tell an
      // unknown word from a real failure.
      verdict = HeadVerdict::UnknownWord;
      return err("unknown word");
    }
    if (head.status >= 400 && head.status <= 599) {
      verdict = HeadVerdict::Refused;
      return err(http::status_text(head.status, head.reason));
    }
    // An announced length over the limit is refused before any of the body is read.
    if (head.content_length && *head.content_length > kMaxAnswerBytes) {
      return err(http::body_too_large_text(kMaxAnswerBytes));
    }
    return ok_status();
  };
  handlers.on_data = [&](std::string_view chunk) -> Status {
    // Counts what really arrives, which covers answers that announce no length.
    if (body.size() + chunk.size() > kMaxAnswerBytes) {
      return err(http::body_too_large_text(kMaxAnswerBytes));
    }
    body.append(chunk);
    return ok_status();
  };
  const http::Outcome outcome = http::perform(request, std::move(handlers));

  // The verdict comes before the outcome test: the head handler ended these exchanges with an
  // error, so an unknown word would otherwise be reported as a failure.
  if (verdict == HeadVerdict::UnknownWord) {
    EnglishWordEntry entry{*word, std::nullopt, {}};
    // Storing the empty entry spares a new request when the same unknown word is asked for again.
    cache_entry(entry);
    return entry;
  }
  if (verdict == HeadVerdict::Refused) return err(localized(kCannotRead, outcome.error()));
  if (!outcome.ok()) {
    // A setup failure, or one after a head had arrived, keeps its own text; the cannot-reach
    // wording is for failures before the dictionary answered.
    if (outcome.failure->kind == http::FailureKind::Setup || outcome.head) {
      return err(outcome.error());
    }
    return err(localized(kCannotReach, outcome.error()));
  }

  auto answer = read_strict_json(body);
  // A body that cannot be parsed returns before the store below, so the next lookup asks the
  // dictionary again.
  if (!answer) return std::move(answer).take_error();
  EnglishWordEntry entry = reduce_dictionary_answer(*word, *answer);
  cache_entry(entry);
  return entry;
}

void register_english_word_commands(CommandTable& table) {
  table.add("lookup_english_word", [](Call& call) -> Result<Answer> {
    auto entry = lookup_english_word(call.args.text("word"));
    if (!entry) return std::move(entry).take_error();
    return json_answer(english_word_entry_json(*entry));
  });
}

#ifdef MIRAVANE_TEST_HOOKS
std::vector<std::string> cached_english_words() {
  auto& cache = english_word_cache();
  std::lock_guard lock(cache.mutex);
  std::vector<std::string> words;
  // The map is ordered by key, so the words come out sorted.
  for (const auto& [word, entry] : cache.entries) words.push_back(word);
  return words;
}

void clear_english_word_cache() {
  auto& cache = english_word_cache();
  std::lock_guard lock(cache.mutex);
  cache.entries.clear();
}
#endif

}  // namespace mv
