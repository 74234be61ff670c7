/*
 * Turns the JSON options of a translation call into TranslateOptions in two separate steps.
 * Reading is strict: a value of the wrong type or an array of the wrong length gives an error, and
 * both the options and a glossary term may come as an object with named fields or as an array by
 * position. Sanitising is lenient and never fails: it drops or normalises what can't be used.
 * Callers read first and sanitise the result, since reading alone leaves blank terms, unknown
 * forms and odd language codes in place.
 */
#include "live_translate/translate_options.h"

#include <fmt/format.h>

#include "whisper_pieces/unicode_text.h"

namespace mv {
namespace {

constexpr const char* kOptionsRecord = "struct TranslateOptions";
constexpr const char* kGlossaryRecord = "struct GlossaryTerm";

Result<std::optional<std::string>> read_optional_text(const json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return err(json_type_error(v, "a string"));
  return std::optional<std::string>{v.get<std::string>()};
}

Result<bool> read_bool(const json& v) {
  if (!v.is_boolean()) return err(json_type_error(v, "a boolean"));
  return v.get<bool>();
}

Result<std::string> text_of(const json& v) {
  if (!v.is_string()) return err(json_type_error(v, "a string"));
  return v.get<std::string>();
}

// Takes ["cat","猫"] or {"source":"cat","target":"猫"}. Both sides are required, unlike the fields
// of the options, and other keys of an object are ignored.
Result<GlossaryTerm> read_glossary_term(const json& v) {
  if (v.is_array()) {
    if (v.size() != 2) {
      return err(
          fmt::format("invalid length {}, expected {} with 2 elements", v.size(), kGlossaryRecord));
    }
    auto source = text_of(v[0]);
    if (!source) return std::move(source).take_error();
    auto target = text_of(v[1]);
    if (!target) return std::move(target).take_error();
    return GlossaryTerm{std::move(*source), std::move(*target)};
  }
  if (!v.is_object()) return err(json_type_error(v, kGlossaryRecord));
  GlossaryTerm term;
  for (auto [key, field] : {std::pair{"source", &term.source}, std::pair{"target", &term.target}}) {
    auto it = v.find(key);
    if (it == v.end()) return err(fmt::format("missing field `{}`", key));
    auto text = text_of(*it);
    if (!text) return std::move(text).take_error();
    *field = std::move(*text);
  }
  return term;
}

// One field by its position: 0 form, 1 glossary, 2 easy, 3 sourceLang.
Status read_field(TranslateOptions& out, std::size_t index, const json& v) {
  switch (index) {
    case 0: {
      auto form = read_optional_text(v);
      if (!form) return std::move(form).take_error();
      out.form = std::move(*form);
      return ok_status();
    }
    case 1: {
      auto glossary = read_glossary_terms(v);
      if (!glossary) return std::move(glossary).take_error();
      out.glossary = std::move(*glossary);
      return ok_status();
    }
    case 2: {
      auto easy = read_bool(v);
      if (!easy) return std::move(easy).take_error();
      out.easy = *easy;
      return ok_status();
    }
    default: {
      auto lang = read_optional_text(v);
      if (!lang) return std::move(lang).take_error();
      out.source_lang = std::move(*lang);
      return ok_status();
    }
  }
}

// The order must match the cases of read_field, since the index here picks the case there. For
// options sent as an array it is also the position.
constexpr const char* kFieldKeys[] = {"form", "glossary", "easy", "sourceLang"};

// Empty text passes, so the callers check the length first.
bool is_ascii_lower(std::string_view text) {
  for (char c : text) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

// Keeps the language and, when the part right after it has four letters, that part too: "EN_us"
// gives "en", "zh_Hant-TW" gives "zh-hant", and "english" gives nothing because the language must
// have two or three letters.
std::optional<std::string> sanitize_source_lang(const std::string& raw) {
  std::string code = encode_utf8(trim_white_space(decode_utf8(raw)));
  for (char& c : code) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  const auto dash = code.find('-');
  const std::string primary = code.substr(0, dash);
  if (primary.size() < 2 || primary.size() > 3 || !is_ascii_lower(primary)) return std::nullopt;
  if (dash == std::string::npos) return primary;
  // Without a second dash substr runs to the end. Otherwise the length stops short of it: in
  // "zh-hant-tw" the dashes are at 2 and 7, and 7 - 2 - 1 = 4.
  const auto next = code.find('-', dash + 1);
  const std::string second =
      code.substr(dash + 1, next == std::string::npos ? next : next - dash - 1);
  if (second.size() == 4 && is_ascii_lower(second)) return primary + "-" + second;
  return primary;
}

}  // namespace

// Does the full reading and drops the value, so it accepts exactly what read_translate_options
// accepts.
Status check_translate_options(const json& value) {
  auto options = read_translate_options(value);
  if (!options) return std::move(options).take_error();
  return ok_status();
}

// One bad term fails the whole list. The number of terms isn't limited here;
// sanitize_translate_options does that.
Result<std::vector<GlossaryTerm>> read_glossary_terms(const json& value) {
  if (!value.is_array()) return err(json_type_error(value, "a sequence"));
  std::vector<GlossaryTerm> terms;
  terms.reserve(value.size());
  for (const auto& item : value) {
    auto term = read_glossary_term(item);
    if (!term) return std::move(term).take_error();
    terms.push_back(std::move(*term));
  }
  return terms;
}

// Fields left out keep their defaults: ["plain"] sets only the form, and an object may lack any
// key. Unknown keys are ignored, but a fifth array element is an error.
Result<TranslateOptions> read_translate_options(const json& value) {
  TranslateOptions out;
  if (value.is_array()) {
    if (value.size() > std::size(kFieldKeys)) {
      return err(fmt::format("invalid length {}, expected {} with at most {} elements",
                             value.size(), kOptionsRecord, std::size(kFieldKeys)));
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto read = read_field(out, i, value[i]); !read) return std::move(read).take_error();
    }
    return out;
  }
  if (!value.is_object()) return err(json_type_error(value, kOptionsRecord));
  for (std::size_t i = 0; i < std::size(kFieldKeys); ++i) {
    auto it = value.find(kFieldKeys[i]);
    if (it == value.end()) continue;
    if (auto read = read_field(out, i, *it); !read) return std::move(read).take_error();
  }
  return out;
}

// The search goes on behind each mark found and never looks at the replacement, so it always moves
// forward. Text without the mark comes back unchanged.
std::string defuse_reserved_marks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const auto found = text.find(RESERVED_MARK, at);
    if (found == std::string_view::npos) break;
    out.append(text.substr(at, found - at));
    out.append("<| vuruz:");
    at = found + RESERVED_MARK.size();
  }
  out.append(text.substr(at));
  return out;
}

TranslateOptions sanitize_translate_options(TranslateOptions options) {
  if (options.source_lang) options.source_lang = sanitize_source_lang(*options.source_lang);
  // The comparison is exact, so "Polite" is dropped like any unknown form.
  if (options.form && *options.form != "polite" && *options.form != "plain") {
    options.form.reset();
  }
  std::vector<GlossaryTerm> kept;
  for (auto& term : options.glossary) {
    // Counts the pairs kept, so those with a blank side use up no place. Past the limit the
    // earlier pairs win.
    if (kept.size() == GLOSSARY_LIMIT) break;
    std::string source =
        defuse_reserved_marks(encode_utf8(trim_white_space(decode_utf8(term.source))));
    std::string target =
        defuse_reserved_marks(encode_utf8(trim_white_space(decode_utf8(term.target))));
    if (source.empty() || target.empty()) continue;
    kept.push_back({std::move(source), std::move(target)});
  }
  options.glossary = std::move(kept);
  return options;
}

}  // namespace mv
