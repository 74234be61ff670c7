#include "file_browser/name_order.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/text.h"

namespace mv {

namespace {

std::strong_ordering byte_cmp(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

// Full lower-case mapping of one scalar value (at most three code points).
struct Lowered {
  std::array<UChar32, 4> cps{};
  int count = 0;
};

Lowered lowered_code_point(UChar32 c) {
  Lowered out;
  if (c < 0x80) {
    out.cps[0] = (c >= 'A' && c <= 'Z') ? c + 32 : c;
    out.count = 1;
    return out;
  }
  UChar src[2] = {0, 0};
  int32_t src_len = 0;
  UBool error = false;
  U16_APPEND(src, src_len, 2, c, error);
  UChar dest[8];
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no language-specific rules, and a lone character has no casing context.
  int32_t len = u_strToLower(dest, 8, src, src_len, "", &status);
  if (error || U_FAILURE(status) || len > 8) {
    out.cps[0] = c;
    out.count = 1;
    return out;
  }
  for (int32_t i = 0; i < len && out.count < 4;) {
    UChar32 m;
    U16_NEXT(dest, i, len, m);
    out.cps[out.count++] = m;
  }
  return out;
}

// The scalar value at i (advancing i); invalid UTF-8 counts as U+FFFD.
UChar32 next_scalar(std::string_view s, size_t& i) {
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<size_t>(pos);
  return c < 0 ? 0xFFFD : c;
}

std::strong_ordering compare_lowered(const Lowered& x, const Lowered& y) {
  for (int k = 0; k < x.count && k < y.count; ++k) {
    if (x.cps[k] != y.cps[k]) return x.cps[k] <=> y.cps[k];
  }
  return x.count <=> y.count;
}

}  // namespace

bool is_hidden_name(std::string_view name) {
  if (name.empty()) return false;
  if (name[0] == '.') return true;
  return ascii_iequals(name, "desktop.ini") || ascii_iequals(name, "thumbs.db");
}

std::strong_ordering natural_name_cmp(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  for (;;) {
    if (i >= a.size()) return j >= b.size() ? byte_cmp(a, b) : std::strong_ordering::less;
    if (j >= b.size()) return std::strong_ordering::greater;
    const char ca = a[i], cb = b[j];
    if (is_ascii_digit(ca) && is_ascii_digit(cb)) {
      size_t ie = i, je = j;
      while (ie < a.size() && is_ascii_digit(a[ie])) ++ie;
      while (je < b.size() && is_ascii_digit(b[je])) ++je;
      size_t is = i, js = j;
      while (is < ie && a[is] == '0') ++is;
      while (js < je && b[js] == '0') ++js;
      // Compared as text: numbers of any length, no overflow.
      const size_t la = ie - is, lb = je - js;
      if (la != lb) return la <=> lb;
      if (auto c = byte_cmp(a.substr(is, la), b.substr(js, lb)); c != 0) return c;
      i = ie;
      j = je;
      continue;
    }
    const auto ua = static_cast<unsigned char>(ca), ub = static_cast<unsigned char>(cb);
    if (ua < 0x80 && ub < 0x80) {
      const char la = ascii_lower(ca), lb = ascii_lower(cb);
      if (la != lb) return static_cast<unsigned char>(la) <=> static_cast<unsigned char>(lb);
      ++i;
      ++j;
      continue;
    }
    const UChar32 xa = next_scalar(a, i);
    const UChar32 xb = next_scalar(b, j);
    if (xa == xb) continue;
    if (auto c = compare_lowered(lowered_code_point(xa), lowered_code_point(xb)); c != 0) return c;
  }
}

bool append_natural_key(std::string_view name, std::string& key) {
  // The ASCII path of natural_name_cmp, written out: characters lower-cased; a digit run as
  // '0' (it meets any other character as a digit does), its length without leading zeros in
  // two bytes, then those digits. Runs meet runs with the same layout, so bytes line up.
  if (!std::all_of(name.begin(), name.end(),
                   [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return false;
  }
  const std::size_t start = key.size();
  for (std::size_t i = 0; i < name.size();) {
    if (!is_ascii_digit(name[i])) {
      key += ascii_lower(name[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < name.size() && is_ascii_digit(name[end])) ++end;
    while (i < end && name[i] == '0') ++i;
    const std::size_t length = end - i;
    if (length > 0xFFFF) {
      key.resize(start);
      return false;
    }
    key += '0';
    key += static_cast<char>(length >> 8);
    key += static_cast<char>(length & 0xFF);
    key.append(name.substr(i, length));
    i = end;
  }
  return true;
}

bool ascii_ci_name_less(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t k = 0; k < n; ++k) {
    const auto x = static_cast<unsigned char>(ascii_lower(a[k]));
    const auto y = static_cast<unsigned char>(ascii_lower(b[k]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

}  // namespace mv
