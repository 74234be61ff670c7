/*
 * Checks the processor count from both sides that can lower it, the text of a cgroup's cpu.max and
 * the affinity set, and that the recognition thread count follows.
 */
#include "platform/processors.h"

#include <gtest/gtest.h>
#include <sched.h>

#include "transcript/model_file.h"

namespace mv::test {
namespace {

TEST(UsableProcessors, CpuMaxGivesWholeProcessors) {
  // Quota over period, rounded up: 150000 / 100000 is 1.5 and gives 2. No limit, a zero or
  // negative number, a missing period or stray letters give none.
  const std::pair<const char*, std::optional<long>> table[] = {
      {"max 100000\n", std::nullopt}, {"200000 100000\n", 2},
      {"150000 100000\n", 2},         {"50000 100000", 1},
      {"100000 100000", 1},           {"0 100000", std::nullopt},
      {"-1 100000", std::nullopt},    {"100000 0", std::nullopt},
      {"100000", std::nullopt},       {"", std::nullopt},
      {"12x 100000", std::nullopt},   {"800000 100000 \n", 8},
  };
  for (const auto& [text, cpus] : table)
    EXPECT_EQ(platform::cpu_max_processors(text), cpus) << text;
}

// As `taskset -c N` would start the process: the count and the recognition threads follow.
TEST(UsableProcessors, FollowTheAffinitySet) {
  cpu_set_t old;
  ASSERT_EQ(sched_getaffinity(0, sizeof old, &old), 0);
  const long before = platform::usable_processor_count();
  EXPECT_GE(before, 1);
  EXPECT_LE(before, CPU_COUNT(&old));
  // Processor 0 may lie outside the allowed set, so the lowest allowed one is taken.
  int first = 0;
  while (!CPU_ISSET(first, &old)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const long narrowed = platform::usable_processor_count();
  const int threads = recognition_thread_count();
  // Restored before the results are compared, so later tests in this process aren't left on one
  // processor.
  ASSERT_EQ(sched_setaffinity(0, sizeof old, &old), 0);
  EXPECT_EQ(narrowed, 1);
  EXPECT_EQ(threads, 1);
  EXPECT_EQ(platform::usable_processor_count(), before);
}

}  // namespace
}  // namespace mv::test
