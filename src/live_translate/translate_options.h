// How the pages ask for a translation: politeness form, glossary, easy rewrite, source language;
// read from the IPC argument and cleaned before anything reaches the chat template.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ipc.h"
#include "core/result.h"

namespace mv {

inline constexpr std::size_t GLOSSARY_LIMIT = 200;
inline constexpr std::string_view RESERVED_MARK = "<|vuruz:";

struct GlossaryTerm {
  std::string source;
  std::string target;
  bool operator==(const GlossaryTerm&) const = default;
};

struct TranslateOptions {
  std::optional<std::string> form;
  std::vector<GlossaryTerm> glossary;
  bool easy = false;
  std::optional<std::string> source_lang;  // JSON key "sourceLang"
  bool operator==(const TranslateOptions&) const = default;
};

// An object, or an array of at most four values in field order; errors are the JSON
// reader's, naming "struct TranslateOptions" or "struct GlossaryTerm".
Result<TranslateOptions> read_translate_options(const json& value);
Result<std::vector<GlossaryTerm>> read_glossary_terms(const json& value);
// read_translate_options as the dispatcher's check of an options argument.
Status check_translate_options(const json& value);

// Never fails: an unusable language or form becomes absent, unusable glossary entries go.
TranslateOptions sanitize_translate_options(TranslateOptions options);

// Every RESERVED_MARK gets a blank after its bar, so the template accepts the text.
std::string defuse_reserved_marks(std::string_view text);

}  // namespace mv
