/*
 * Tests, trims, converts and shortens UTF-8 text with ICU, and turns legacy code-page bytes into
 * UTF-8 by way of UTF-16. The functions that need code points share one decoder, which moves a
 * byte offset along and gives a negative value for broken bytes; each caller then decides whether
 * to stop, skip, copy or replace them. Code-page decoding has a strict and a counting form over
 * the same steps, told apart by whether a counter is passed. Offsets are int32_t, as ICU takes
 * them, so a text must be shorter than 2 GiB.
 */
#include "core/text.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <memory>

namespace mv {

namespace {

// Decodes the code point at i (advancing i); invalid sequences give a negative value.
UChar32 next_code_point(std::string_view s, int32_t& i) {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c;
}

}  // namespace

std::string trim_unicode_whitespace(std::string_view text) {
  int32_t begin = 0;
  const int32_t size = static_cast<int32_t>(text.size());
  while (begin < size) {
    int32_t i = begin;
    UChar32 c = next_code_point(text, i);
    // A broken sequence ends the trimming like any visible character, so bad bytes stay in the
    // result. The offset moves by whole characters: U+3000 takes begin three bytes on.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  int32_t end = size;
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
    // Steps back one whole character but never before begin, so the two ends can't cross. Text of
    // white space alone leaves begin at size, and this loop doesn't run.
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), begin, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const int32_t size = static_cast<int32_t>(bytes.size());
  // Valid bytes are copied a run at a time: a long text copied a character at a time takes
  // a tenth of a second.
  int32_t run = 0;
  for (int32_t i = 0; i < size;) {
    // A byte below 0x80 is never part of a longer UTF-8 sequence, so it needs no decoding and just
    // lengthens the run.
    if (static_cast<uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const int32_t start = i;
    if (next_code_point(bytes, i) < 0) {
      // The run of good bytes before the bad sequence goes out first, then U+FFFD. For "a", 0xFF,
      // "b" this appends "a" and the mark and sets run to 2; the append after the loop adds "b".
      out.append(bytes.substr(run, start - run)).append("\xEF\xBF\xBD");
      run = i;
    }
  }
  out.append(bytes.substr(run));
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  const int32_t size = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < size;) {
    if (next_code_point(bytes, i) < 0) return false;
  }
  return true;
}

namespace {

// Writes U+FFFD for each invalid or unmapped sequence and counts them (the context).
void substitute_and_count(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t,
                          UConverterCallbackReason reason, UErrorCode* status) {
  // The higher reasons are the converter's reset, close and clone notices, not bad input, so they
  // must not count.
  if (reason > UCNV_IRREGULAR) return;
  // The context is the caller's counter, which ICU hands over as const. The status arrives holding
  // the conversion error and has to be cleared, or ICU would stop at this sequence.
  ++*static_cast<std::size_t*>(const_cast<void*>(context));
  *status = U_ZERO_ERROR;
  const UChar replacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

// The bytes decoded; with `replaced`, each bad sequence becomes U+FFFD and is counted there,
// else it fails the whole.
std::optional<std::string> decode_code_page(std::string_view bytes, const char* code_page,
                                            std::size_t* replaced) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(code_page, &status),
                                                               ucnv_close);
  if (U_FAILURE(status)) return std::nullopt;
  if (replaced != nullptr) {
    ucnv_setToUCallBack(converter.get(), substitute_and_count, replaced, nullptr, nullptr, &status);
  } else {
    // ICU's default callback puts in a substitute without telling; this one stops, so a bad byte
    // shows up as a failed status.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  // Every byte becomes at most one UTF-16 unit here (a bad sequence one U+FFFD).
  std::u16string units(bytes.size() + 1, u'\0');
  // The extra unit in the buffer holds the terminator ICU adds; count leaves it out.
  const int32_t count =
      ucnv_toUChars(converter.get(), units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                    static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  for (int32_t i = 0; i < count;) {
    UChar32 c;
    // Joins a surrogate pair into one code point. A lone surrogate has no UTF-8 form, so U8_APPEND
    // flags it and the whole decoding fails.
    U16_NEXT(units.data(), i, count, c);
    char encoded[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool failed = false;
    U8_APPEND(encoded, length, U8_MAX_LENGTH, c, failed);
    if (failed) return std::nullopt;
    out.append(encoded, static_cast<std::size_t>(length));
  }
  return out;
}

}  // namespace

std::optional<std::string> code_page_to_utf8(std::string_view bytes, const char* code_page) {
  return decode_code_page(bytes, code_page, nullptr);
}

std::optional<LossyText> code_page_to_utf8_lossy(std::string_view bytes, const char* code_page) {
  LossyText out;
  auto text = decode_code_page(bytes, code_page, &out.replaced);
  if (!text) return std::nullopt;
  out.text = std::move(*text);
  return out;
}

bool holds_japanese(std::string_view text) {
  const int32_t size = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < size;) {
    const UChar32 c = next_code_point(text, i);
    if (c < 0) continue;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    if (U_FAILURE(status)) continue;
    // The script property decides, not a block range, so half-width katakana count here although
    // count_kana passes them over.
    if (script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA || script == USCRIPT_HAN) {
      return true;
    }
  }
  return false;
}

bool holds_kana(std::string_view text) {
  return count_kana(text, 1) > 0;
}

std::size_t count_kana(std::string_view text, std::size_t enough) {
  const int32_t size = static_cast<int32_t>(text.size());
  std::size_t found = 0;
  for (int32_t i = 0; i < size && found < enough;) {
    const UChar32 c = next_code_point(text, i);
    // Runs from the first hiragana to the end of the katakana block, marks such as U+30FC
    // included. Half-width forms lie far above it, and the negative value of a broken sequence
    // falls below it.
    if (c >= 0x3041 && c <= 0x30FF) ++found;
  }
  return found;
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  if (n == 0) return {};
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto size = static_cast<int32_t>(text.size());
  int32_t i = 0;
  int32_t cut = 0;  // the end of the first n - 1 characters
  std::size_t count = 0;
  while (i < size) {
    // Remembers where the last kept character ends, in case the text turns out too long. With n =
    // 3 and "abcd", cut becomes 2, and at the fourth character the result is "ab…"; "abc" ends the
    // loop first and comes back whole.
    if (count == n - 1) cut = i;
    if (count == n) return std::string(text.substr(0, static_cast<std::size_t>(cut))) + "\u2026";
    U8_FWD_1(bytes, i, size);
    ++count;
  }
  return std::string(text);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string simple_upper_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const int32_t size = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < size;) {
    const int32_t start = i;
    const UChar32 c = next_code_point(text, i);
    if (c < 0) {
      out.append(text.substr(start, i - start));
      continue;
    }
    uint8_t buf[U8_MAX_LENGTH];
    int32_t n = 0;
    UBool error = false;
    // The simple mapping gives one character for one, so "ß" stays as it is, but the byte length
    // may change: U+0131 takes two bytes and its upper case "I" one.
    U8_APPEND(buf, n, U8_MAX_LENGTH, u_toupper(c), error);
    if (error) {
      out.append(text.substr(start, i - start));
    } else {
      out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
  }
  return out;
}

}  // namespace mv
