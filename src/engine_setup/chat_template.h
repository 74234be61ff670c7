// The chat template the translation server renders requests with, shipped inside the program;
// engine setup writes it into the engine's "templates" folder.
#pragma once

#include <string_view>

namespace mv {

inline constexpr std::string_view CHAT_TEMPLATE_FILE_NAME = "vuruz-translate.jinja";

// The whole template text.
std::string_view vuruz_translate_template();

}  // namespace mv
