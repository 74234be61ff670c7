// Hidden entry names and the order in which names are listed.
#pragma once

#include <compare>
#include <string>
#include <string_view>

namespace mv {

// A bare entry name that the browser hides: a leading ".", or "desktop.ini" / "thumbs.db" in
// any ASCII letter case.
bool is_hidden_name(std::string_view name);

// Natural order: ASCII digit runs compare as numbers, other characters by their full Unicode
// lower-case mapping, and names equal under those rules by their bytes, so only byte-identical
// names compare equal. Bytes that are not valid UTF-8 count as U+FFFD.
std::strong_ordering natural_name_cmp(std::string_view a, std::string_view b);

// For a name of ASCII only, appends to `key` bytes whose order, then the names' own bytes for
// equal keys, is the natural order: a sort compares them far faster than the names. False,
// with `key` unchanged, for any other name.
bool append_natural_key(std::string_view name, std::string& key);

// True when a sorts before b in natural order.
inline bool natural_name_less(std::string_view a, std::string_view b) {
  return natural_name_cmp(a, b) < 0;
}

// Byte order of the names with A-Z lower-cased; names equal that way are not less either way.
bool ascii_ci_name_less(std::string_view a, std::string_view b);

}  // namespace mv
