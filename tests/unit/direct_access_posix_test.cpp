#include <filesystem>

#include <gtest/gtest.h>

#include "posix_modes.h"
#include "stack/direct_access.h"
#include "temp_dir.h"

namespace tavrin::stack::direct_access {
namespace {

TEST(DirectAccessPosix, TheTokenFileIsTheOwnersAloneWhateverTheUmask) {
  test_support::ScopedUmask open_umask(0);
  test_support::TempDir temp{"tavrin-direct-mode"};
  const Layout layout(temp.path() / "stack");
  ensure_token(layout);
  EXPECT_EQ(test_support::mode_of(layout.http_token()), 0600u);
  std::filesystem::permissions(layout.http_token(), std::filesystem::perms::all);
  rotate_token(layout);
  EXPECT_EQ(test_support::mode_of(layout.http_token()), 0600u);
}

}  // namespace
}  // namespace tavrin::stack::direct_access
