// Small text helpers shared by the commands.
#pragma once

#include <string>
#include <string_view>

namespace mv {

// Removes Unicode white space (the White_Space property) from both ends of UTF-8 text.
std::string trim_unicode_whitespace(std::string_view text);

// The text itself when it has at most n characters (code points), else its first n - 1 and
// "…".
std::string truncate_chars(std::string_view text, std::size_t n);

// How many characters of a peer's text (a server's error answer, a reason phrase) a message
// quotes: enough for what a server says went wrong, never the whole of what a peer may send.
inline constexpr std::size_t kPeerTextQuote = 1000;

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace mv
