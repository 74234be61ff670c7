// A JSON reader for outside input that refuses what the DOM parser lets through: a member
// name twice in one object (the DOM keeps the last) and deep nesting.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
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

// Where a member name first repeats in one object: the top-level member it sits under (the name
// itself for a repeat at the top level) and the repeated name. None for text without a repeat
// or that is not JSON.
struct DuplicateMember {
  std::string top;
  std::string name;
};
std::optional<DuplicateMember> find_duplicate_member(std::string_view text);

// A body member replaced by an object holding only this key (its value the repeated name)
// answers the duplicate-field reason when the command reads that member.
inline constexpr std::string_view DUPLICATE_MEMBER_MARK =
    "\x01"
    "duplicate member";

}  // namespace mv
