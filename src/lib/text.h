// Small text helpers shared by the commands.
#pragma once

#include <string>
#include <string_view>

namespace mv {

// Removes Unicode white space (the White_Space property) from both ends of UTF-8 text.
std::string trim_unicode_whitespace(std::string_view text);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace mv
