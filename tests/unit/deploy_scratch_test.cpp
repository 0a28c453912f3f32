// The record of the profile a scratch copy was made from.
#include <gtest/gtest.h>

#include "fresh_runtime.h"
#include "temp_dir.h"

#include "core/paths.h"
#include "tools/deploy/family.h"

namespace tavrin::tools {
namespace {

namespace fs = std::filesystem;

class DeployScratchTest : public test_support::FreshRuntimeTest {};

TEST_F(DeployScratchTest, CyrillicProfilesShareADirectoryButNotARecord) {
  const fs::path first = scratch_dir(runtime(), "Бухгалтерия", "fix-1");
  EXPECT_EQ(first, runtime().layout.backups_dir() / "scratch" / "config-fix-1");
  EXPECT_EQ(scratch_dir(runtime(), "Зарплата", "fix-1"), first);

  fs::create_directories(first);
  EXPECT_EQ(read_scratch_source(first), std::nullopt);
  write_scratch_source(first, {"Бухгалтерия", "/bases/buh"});
  const auto source = read_scratch_source(first);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->profile, "Бухгалтерия");
  EXPECT_EQ(source->file, "/bases/buh");
}

TEST_F(DeployScratchTest, ADamagedRecordNamesNoSource) {
  const fs::path dir = temp.path() / "scratch";
  fs::create_directories(dir);
  for (const char* damaged : {"", "not json", "[1]", R"({"profile": 7})", R"({"profile": "a", "file": 7})"}) {
    SCOPED_TRACE(damaged);
    test_support::write_file(dir / "scratch-source.json", damaged);
    EXPECT_EQ(read_scratch_source(dir), std::nullopt);
  }
}

}  // namespace
}  // namespace tavrin::tools
