/*
 * Checks that an exception thrown inside with() passes on to the caller and leaves the Guarded
 * broken, after which with() no longer runs callbacks and returns an empty result.
 */
#include "core/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace mv {
namespace {

TEST(Guarded, AFailureWhileHeldBreaksTheLockForGood) {
  Guarded<std::vector<int>> list;
  EXPECT_TRUE(list.with([](auto& v) { v.push_back(1); }));
  EXPECT_THROW(list.with([](auto& v) {
    v.push_back(2);
    throw std::runtime_error("holder failed");
  }),
               std::runtime_error);
  EXPECT_TRUE(list.broken());
  // Later users skip their change or fall back.
  EXPECT_FALSE(list.with([](auto& v) { v.clear(); }));
  EXPECT_EQ(list.with([](auto& v) { return v.size(); }), std::nullopt);
}

}  // namespace
}  // namespace mv
