/*
 * Picks between a built-in limit and an environment override compiled in only under the test
 * hooks.
 */
#include "platform/test_settings.h"

#include <cstdlib>

namespace mv::platform {

long test_setting(long production, const char* test_env) {
#ifdef MIRAVANE_TEST_HOOKS
  if (const char* v = std::getenv(test_env); v && *v) {
    const long value = std::strtol(v, nullptr, 10);
    // Text without a leading number parses as 0 and so leaves `production` in force.
    if (value > 0) return value;
  }
#else
  (void)test_env;
#endif
  return production;
}

}  // namespace mv::platform
