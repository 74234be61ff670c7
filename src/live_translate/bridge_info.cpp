#include "live_translate/bridge_info.h"

#include <cstdio>
#include <cstdlib>

#include "core/dispatcher.h"
#include "core/messages.h"
#include "core/text.h"
#include "engine_setup/installation.h"
#include "live_translate/caption_bridge.h"
#include "live_translate/engine_process.h"
#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/fs_ops.h"
#include "platform/opener.h"
#include "platform/private_file.h"
#include "platform/resources.h"
#include "platform/secure_random.h"

namespace mv {

namespace fs = std::filesystem;

namespace {

const Msg kNoExtensionDir{"The extension folder wasn't found",
                          "拡張機能のフォルダが見つかりません"};

constexpr std::size_t kMinKeyBytes = 32;
// A key file is a few dozen bytes; anything far larger is not one.
constexpr std::uint64_t kKeyFileLimit = 64 * 1024;

// The stored key, or none when the file is missing, unreadable, not UTF-8 or too short.
std::optional<std::string> read_stored_key(const std::string& file) {
  auto read = platform::read_file_limited(file, kKeyFileLimit);
  if (!read || read->too_large) return std::nullopt;
  if (lossy_utf8(read->bytes) != read->bytes) return std::nullopt;
  std::string key = trim_unicode_whitespace(read->bytes);
  if (key.size() < kMinKeyBytes) return std::nullopt;
  return key;
}

// 32 bytes from the system's random source. Without one there is no safe key to make, and a
// supported kernel always has one.
std::string new_bridge_key() {
  auto key = platform::secure_random_hex(32);
  if (!key) {
    std::fprintf(stderr, "cannot make the caption bridge key: %s\n", key.error().c_str());
    std::abort();
  }
  return *key;
}

std::string path_text(const fs::path& path) {
  std::string text = lossy_utf8(path.string());
  while (text.starts_with("\\\\?\\")) text.erase(0, 4);
  return text;
}

}  // namespace

std::string load_or_create_bridge_token() {
  auto folder = platform::app_data_dir();
  const std::string file = folder ? (fs::path(*folder) / kBridgeTokenFileName).string() : "";
  // Looked at before the read: a key another caller publishes in between is then read back
  // rather than replaced.
  const bool had_file = folder && platform::entry_exists(file);
  if (folder) {
    if (auto stored = read_stored_key(file)) return *stored;
  }
  std::string key = new_bridge_key();
  if (!folder) return key;
  if (!platform::make_private_folders(*folder)) return key;
  // An unusable file is replaced; a missing one goes to the first writer.
  auto published = platform::publish_private_file(
      file, key, had_file ? platform::PublishMode::Replace : platform::PublishMode::IfAbsent);
  if (published && !*published) {
    if (auto stored = read_stored_key(file)) return *stored;
  }
  return key;
}

std::optional<fs::path> find_extension_dir() {
  const fs::path manifest = platform::resolve_resource("extension/manifest.json");
  if (manifest.empty() ||
      platform::kind_following_links(manifest.string()) != platform::FileKind::Regular) {
    return std::nullopt;
  }
  const fs::path folder = manifest.parent_path();
  auto canonical = platform::canonical_path(folder.string());
  return fs::path(path_text(canonical ? fs::path(*canonical) : folder));
}

ordered_json live_translate_bridge_info() {
  ordered_json out;
  out["token"] = load_or_create_bridge_token();
  out["port"] = BRIDGE_PORT;
  auto folder = find_extension_dir();
  out["extensionDir"] = folder ? ordered_json(folder->string()) : ordered_json(nullptr);
  return out;
}

ordered_json live_translate_info(LiveTranslateState& state,
                                 const std::optional<std::string>& root) {
  const bool running =
      state.session_stop.with([](std::optional<SharedFlag>& flag) { return flag.has_value(); })
          .value_or(false);
  auto resolved = resolve_engine(root);
  ordered_json out;
  out["root"] = resolved ? ordered_json(path_text(resolved->root)) : ordered_json(nullptr);
  out["running"] = running;
  out["message"] = resolved ? std::string() : resolved.error();
  return out;
}

Status live_translate_open_extension_dir() {
  auto folder = find_extension_dir();
  if (!folder) return err(localized(kNoExtensionDir));
  return platform::open_with_default_app(folder->string());
}

void register_bridge_info_commands(CommandTable& table) {
  table.add("live_translate_bridge_info",
            [](Call&) -> Result<Answer> { return json_answer(live_translate_bridge_info()); });
  table.add("live_translate_open_extension_dir", [](Call&) -> Result<Answer> {
    auto opened = live_translate_open_extension_dir();
    if (!opened) return std::move(opened).take_error();
    return null_answer();
  });
  table.add("live_translate_info", [](Call& call) -> Result<Answer> {
    return json_answer(
        live_translate_info(call.states().live_translate, call.args.opt_text("root")));
  });
  table.refuse_nul_paths("live_translate_info", {{"root", kEngineNotSetUp}});
}

}  // namespace mv
