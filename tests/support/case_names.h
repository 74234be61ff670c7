// Readable names for parameterised cases, so listings and failures name the case instead of
// dumping its bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mv::test {

// The text's ASCII letters and digits (every other run of bytes becomes one '_'), at most 48
// of them, then the case's index so that names stay unique: "file2_before_file10_0".
std::string case_name(std::string_view text, std::size_t index);

}  // namespace mv::test
