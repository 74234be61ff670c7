// A JSON reader for outside input that refuses what the DOM parser lets through: a member
// name twice in one object (the DOM keeps the last) and deep nesting.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "lib/result.h"

namespace mv {

// Containers may nest this deep; one more level is refused.
inline constexpr std::size_t STRICT_JSON_MAX_DEPTH = 32;

// One JSON value with nothing but JSON white space around it; the text must be UTF-8 without a
// byte-order mark. Numbers keep their kind: integers without fraction or exponent stay
// integers (unsigned when not negative), every other number is a float.
Result<nlohmann::json> read_strict_json(std::string_view text,
                                        std::size_t max_depth = STRICT_JSON_MAX_DEPTH);

}  // namespace mv
