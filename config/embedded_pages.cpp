/*
 * Finds a page by its path in a hash index and unpacks it into a fresh string that belongs to the
 * caller, while the compressed bytes stay in the table.
 */
#include "config/embedded_pages.h"

#include <brotli/decode.h>

#include <unordered_map>

namespace mv::config {

const EmbeddedFile* find_embedded(std::string_view key) {
  // Built once; the table never changes.
  static const auto* index = [] {
    // Never deleted, so it outlives static destructors. With a repeated key, emplace keeps the
    // first file.
    auto* map = new std::unordered_map<std::string_view, const EmbeddedFile*>();
    for (const auto& file : embedded_files()) map->emplace(file.key, &file);
    return map;
  }();
  auto it = index->find(key);
  return it == index->end() ? nullptr : it->second;
}

std::optional<std::string> decompress(const EmbeddedFile& file) {
  std::string out(file.plain_size, '\0');
  std::size_t out_size = out.size();
  auto* target = reinterpret_cast<std::uint8_t*>(out.data());
  // out_size goes in as the buffer's room and comes back as the bytes written, so a result shorter
  // than plain_size fails too.
  if (BrotliDecoderDecompress(file.size, file.data, &out_size, target) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != file.plain_size) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> embedded_page_bytes(std::string_view key) {
  const auto* file = find_embedded(key);
  if (!file) return std::nullopt;
  return decompress(*file);
}

}  // namespace mv::config
