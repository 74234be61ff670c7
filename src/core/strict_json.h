// The JSON reader for outside input (page arguments, peers' answers, files the system reads on
// its own) that refuses what the DOM parser lets through: a member name twice in one object
// (the DOM keeps the last) and deep nesting, which the writer and every recursive use of the
// value would otherwise follow until the stack runs out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace mv {

// Containers may nest this deep; one more level is refused.
inline constexpr std::size_t STRICT_JSON_MAX_DEPTH = 32;

// One JSON value with nothing but JSON white space around it; the text must be UTF-8 without a
// byte-order mark. Numbers keep their kind: integers without fraction or exponent stay
// integers (unsigned when not negative), every other number is a float. A syntax error reads
// as the reader's description, " at line ", the line and " column " and the column, counted
// over the bytes read; it quotes at most a short piece of the text.
Result<nlohmann::json> read_strict_json(std::string_view text,
                                        std::size_t max_depth = STRICT_JSON_MAX_DEPTH);

// The reader's refusal for a value already in memory whose containers nest deeper than the
// limit, found without recursion; a value within the limit passes.
Status check_json_depth(const nlohmann::json& value, std::size_t max_depth = STRICT_JSON_MAX_DEPTH);

// Where a member name first repeats in one object: the top-level member it sits under (the name
// itself for a repeat at the top level) and the repeated name. None for text without a repeat
// or that is not JSON.
struct DuplicateMember {
  std::string top;
  std::string name;
};
std::optional<DuplicateMember> find_duplicate_member(std::string_view text);

// The member's text when the value is an object whose member `key` is a string; else null.
const std::string* string_member(const nlohmann::json& object, const char* key);

// A body member replaced by an object holding only this key (its value the repeated name)
// answers the duplicate-field reason when the command reads that member.
inline constexpr std::string_view DUPLICATE_MEMBER_MARK =
    "\x01"
    "duplicate member";

}  // namespace mv
