// Limits that test builds may change through the environment; other builds keep their own.
#pragma once

namespace mv::platform {

// `production`, or under the test hooks the positive number the variable `test_env` holds.
long test_setting(long production, const char* test_env);

// The time limit in milliseconds; under the test hooks `test_env` may shorten it.
inline long time_limit_ms(long production_ms, const char* test_env) {
  return test_setting(production_ms, test_env);
}

}  // namespace mv::platform
