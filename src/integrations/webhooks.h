// Study posts to Discord and Slack incoming webhooks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace mv {

class CommandTable;

// Checks the kind and address, posts the text and reports a refusal or a failure.
Status post_study_webhook(const std::string& kind, const std::string& url, const std::string& text);

void register_webhook_commands(CommandTable& table);

}  // namespace mv
