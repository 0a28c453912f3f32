/*
 * Checks that the system gives a name, and not an empty one, for the current account.
 */
#include "app/terminal.h"

#include <gtest/gtest.h>

namespace tavrin::app {
namespace {

TEST(WindowsTerminal, NamesTheAccountThisProcessRunsAs) {
  const auto name = system_user_name();
  ASSERT_TRUE(name.has_value());
  EXPECT_FALSE(name->empty());
}

}  // namespace
}  // namespace tavrin::app
