// Parsing a request's JSON text. An image sent to save_image_file is a JSON array of numbers
// that can run to tens of millions of elements; its "data" array is read straight into bytes
// (a JSON binary value) instead of one DOM node per number.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace mv {

// The parsed body; a discarded value when the text is not JSON. Bodies of other commands, and
// a save_image_file body whose "data" is not an array of 0..255 integers, are parsed whole.
nlohmann::json parse_command_json(std::string_view command, std::string_view text);

}  // namespace mv
