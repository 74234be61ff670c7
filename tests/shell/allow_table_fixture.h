// The app's allow-table, built once for the shell's tests, and the main page's address.
#pragma once

#include <stdexcept>
#include <utility>

#include "config/capabilities.h"

namespace mv::test {

inline const config::AllowTable& allow_table() {
  static const config::AllowTable t = [] {
    auto built = config::build_allow_table();
    if (!built) throw std::runtime_error(built.error());
    return std::move(*built);
  }();
  return t;
}

inline constexpr const char* kLocal = "app://localhost/index.html";

}  // namespace mv::test
