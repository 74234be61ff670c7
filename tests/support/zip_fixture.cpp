/*
 * Writes an archive through libzip entry by entry and throws on failure, discarding the pending
 * archive first. The file itself is written by the final zip_close.
 */
#include "support/zip_fixture.h"

#include <zip.h>

#include <stdexcept>

namespace mv::test {

void write_zip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!zip) throw std::runtime_error("zip_open failed for " + path);
  for (const auto& e : entries) {
    zip_int64_t index;
    if (!e.name.empty() && e.name.back() == '/') {
      index = zip_dir_add(zip, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The 0 leaves the buffer with the caller, so `entries` must stay unchanged until zip_close
      // has read it.
      zip_source_t* src = zip_source_buffer(zip, e.contents.data(), e.contents.size(), 0);
      index = zip_file_add(zip, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      // libzip takes over the source only when the add succeeds.
      if (index < 0) zip_source_free(src);
    }
    // The mode fills the upper 16 bits: 0100644 becomes 0x81A40000.
    if (index < 0 ||
        zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(e.mode) << 16) != 0) {
      // Copied first, because zip_discard frees the archive that owns the text.
      std::string why = zip_strerror(zip);
      zip_discard(zip);
      throw std::runtime_error("zip entry " + e.name + ": " + why);
    }
  }
  if (zip_close(zip) != 0) {
    std::string why = zip_strerror(zip);
    zip_discard(zip);
    throw std::runtime_error("zip_close: " + why);
  }
}

}  // namespace mv::test
