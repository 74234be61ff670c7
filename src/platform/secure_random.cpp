/*
 * Fills a buffer from the kernel's getrandom and spells it as hex on request; a failure comes back
 * as an error, never as a partly filled buffer.
 */
#include "platform/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "core/messages.h"

namespace mv::platform {

Result<std::vector<std::uint8_t>> secure_random_bytes(std::size_t count) {
#ifdef MIRAVANE_TEST_HOOKS
  if (const char* fail = std::getenv("MIRAVANE_TEST_RANDOM_FAIL"); fail && *fail == '1') {
    return err("random source unavailable: " + os_error_text(EIO));
  }
#endif
  std::vector<std::uint8_t> out(count);
  std::size_t filled = 0;
  while (filled < count) {
    // One call may give fewer bytes than asked for, so the next goes on at `filled`; flags of 0
    // wait until the source has been seeded.
    ssize_t n = getrandom(out.data() + filled, count - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err("random source unavailable: " + os_error_text(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  return out;
}

Result<std::string> secure_random_hex(std::size_t count) {
  auto bytes = secure_random_bytes(count);
  if (!bytes) return std::move(bytes).take_error();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (auto b : *bytes) {
    // High half first: 0xA3 becomes "a3", so the text is twice `count` long.
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  return hex;
}

}  // namespace mv::platform
