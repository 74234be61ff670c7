#include "platform/temp_names.h"

#include <unistd.h>

#include <atomic>

namespace mv::platform {

std::filesystem::path unique_temp_path(const std::filesystem::path& folder, const std::string& stem,
                                       const std::string& tag, const std::string& ext) {
  static std::atomic<unsigned long> counter{0};
  const unsigned long n = ++counter;
  return folder /
         (stem + "." + tag + std::to_string(::getpid()) + "-" + std::to_string(n) + "." + ext);
}

}  // namespace mv::platform
