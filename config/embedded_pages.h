// The pages stored in the executable: Brotli-compressed files by path, and the hash sources of
// their scripts, generated when the application is built.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mv::config {

struct EmbeddedFile {
  const char* key;  // the path inside the front end, beginning with "/"
  const unsigned char* data;
  std::size_t size;
  std::size_t plain_size;
};

struct PageHashSources {
  const char* page;
  std::span<const char* const> hashes;
};

std::span<const EmbeddedFile> embedded_files();
// "'sha256-<base64>'" of every script file, in ascending order of their text.
std::span<const char* const> script_hash_sources();
std::span<const PageHashSources> page_hash_sources();
// The shell's transport script injected into the application's pages.
std::string_view shell_core_script();

// Exact lookup by key; none when the table has no such file.
const EmbeddedFile* find_embedded(std::string_view key);
// The plain bytes of a key, decompressed; none when missing or undecodable.
std::optional<std::string> embedded_page_bytes(std::string_view key);
std::optional<std::string> decompress(const EmbeddedFile& file);

}  // namespace mv::config
