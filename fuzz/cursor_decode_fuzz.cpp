// libFuzzer target for the cursor container and bitmap decoder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "file_browser/cursor_preview.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto png = mv::decode_cursor_image(std::string_view(reinterpret_cast<const char*>(data), size));
  if (png.ok() && png->size() < 4) __builtin_trap();
  return 0;
}
