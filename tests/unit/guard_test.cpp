#include "tools/guard.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/errors.h"

namespace tavrin::tools {
namespace {

TEST(GuardTest, FailuresBecomeResultsNamingKindAndPlace) {
  const auto result = guarded("tool_x", []() -> std::string { throw ValueError("  "); });
  EXPECT_TRUE(result.starts_with("status: error\nerror: \"tool_x failed: ValueError\"\nwhere: guard_test.cpp:"))
      << result;
  const auto platform = guarded("tool_y", []() -> std::string { throw std::invalid_argument("bad"); });
  EXPECT_EQ(platform, "status: error\nerror: \"tool_y failed: ValueError: bad\"\nwhere: null\n");
  const auto fine = guarded("tool_z", [] { return std::string("status: ok\n"); });
  EXPECT_EQ(fine, "status: ok\n");
}

}  // namespace
}  // namespace tavrin::tools
