// VX_ASSERT: with the checks on, a broken invariant stops the program and names itself, while a
// kept one is evaluated exactly once; with them off, the condition is never evaluated.

#include "base/assert.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vx {
namespace {

#if defined(VALTRIX_ASSERTS) && VALTRIX_ASSERTS

TEST(AssertDeathTest, ABrokenInvariantAbortsNamingItsConditionFileAndFunction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int open = 0;
  EXPECT_DEATH(VX_ASSERT(open > 0),
               "VX_ASSERT failed: open > 0\n  at [^\n]*tests/base/assert_test\\.cpp:[0-9]+ in TestBody");
  // An expression with a call and a comparison keeps its text as written.
  const std::string none;
  EXPECT_DEATH(VX_ASSERT(!none.empty() && none.size() < 3),
               "VX_ASSERT failed: !none\\.empty\\(\\) && none\\.size\\(\\) < 3\n");
}

TEST(AssertTest, AKeptInvariantIsEvaluatedOnceAndLetsTheCodeGoOn) {
  int evaluated = 0;
  VX_ASSERT(++evaluated == 1);
  EXPECT_EQ(evaluated, 1);
}

#else

TEST(AssertTest, OffTheConditionIsNeverEvaluated) {
  int evaluated = 0;
  VX_ASSERT(++evaluated == 99);
  EXPECT_EQ(evaluated, 0);
}

TEST(AssertTest, OffOnlyWhereTheStandardAssertIsOffToo) {
#ifdef NDEBUG
  constexpr bool standard_assert_off = true;
#else
  constexpr bool standard_assert_off = false;
#endif
  EXPECT_TRUE(standard_assert_off) << "a Debug build without VALTRIX_ASSERTS";
}

#endif

}  // namespace
}  // namespace vx
