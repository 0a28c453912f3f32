#include "core/fs_query.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

TEST(FsQueryTest, AnswersWithoutThrowingWhenAPathCannotBeExamined) {
  test_support::TempDir temp;
  const fs::path file = temp.path() / "file";
  std::ofstream(file) << "x";
  struct Case {
    fs::path path;
    bool exists;
    bool directory;
    bool regular_file;
  };
  const Case cases[] = {
      {temp.path(), true, true, false},
      {file, true, false, true},
      {temp.path() / "missing", false, false, false},
      // The system refuses to look these up at all (ENAMETOOLONG): the
      // throwing std::filesystem calls raise here.
      {temp.path() / std::string(300, 'n'), false, false, false},
      {fs::path(std::string(5000, 'p')), false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exists_quietly(c.path), c.exists) << c.path.string().substr(0, 80);
    EXPECT_EQ(is_directory_quietly(c.path), c.directory) << c.path.string().substr(0, 80);
    EXPECT_EQ(is_regular_file_quietly(c.path), c.regular_file) << c.path.string().substr(0, 80);
  }
  EXPECT_THROW((void)fs::exists(temp.path() / std::string(300, 'n')), fs::filesystem_error);
}

}  // namespace
}  // namespace tavrin
