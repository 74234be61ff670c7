// Commands of the application core that belong to no other module.
#pragma once

#include <string>

#include "core/dispatcher.h"

namespace mv {

// Opens an http(s) address in the default browser.
Status open_external_url(const std::string& url);

void register_core_commands(CommandTable& table);

}  // namespace mv
