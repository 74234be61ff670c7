#include "core/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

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
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  int32_t end = size;
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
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
  for (int32_t i = 0; i < size;) {
    int32_t start = i;
    UChar32 c = next_code_point(bytes, i);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(start, i - start));
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  const int32_t size = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < size;) {
    if (next_code_point(bytes, i) < 0) return false;
  }
  return true;
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  if (n == 0) return {};
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto size = static_cast<int32_t>(text.size());
  int32_t i = 0;
  int32_t cut = 0;  // the end of the first n - 1 characters
  std::size_t count = 0;
  while (i < size) {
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
