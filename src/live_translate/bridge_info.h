// The caption bridge's connection key, the browser extension's folder, and what the
// live-translate page asks about the engine and a running session.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/ipc.h"
#include "platform/managed_states.h"

namespace mv {

class CommandTable;

inline constexpr const char* kBridgeTokenFileName = "live-translate-bridge-token.txt";

// The stored key when the file holds one (trimmed, at least 32 bytes of UTF-8); otherwise a new
// 64-digit hex key, stored when the data folder can be written. When two callers make the first
// key at once, both answer the one that reached the file.
std::string load_or_create_bridge_token();

// The "extension" folder holding a regular "manifest.json" in the app's resource folder,
// canonical; none when there is none.
std::optional<std::filesystem::path> find_extension_dir();

// {token, port, extensionDir}.
ordered_json live_translate_bridge_info();

// {root, running, message}: the engine folder a session would use (or why none), and whether a
// session is registered. Reads only the file system.
ordered_json live_translate_info(LiveTranslateState& state, const std::optional<std::string>& root);

// null, or why the folder can't be shown.
Status live_translate_open_extension_dir();

void register_bridge_info_commands(CommandTable& table);

}  // namespace mv
