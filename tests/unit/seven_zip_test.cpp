#include "install/seven_zip.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scoped_env.h"
#include "temp_dir.h"

#include "core/paths.h"
#include "core/platform.h"

namespace tavrin::install {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

constexpr char kListSeparator = kWindowsHost ? ';' : ':';

void place_program(const fs::path& file) {
  test_support::write_file(file, "#!/bin/sh\n");
  fs::permissions(file, fs::perms::owner_all, fs::perm_options::replace);
}

TEST(SevenZip, NamesComeBeforeDirectoriesAndPlacesComeLast) {
  TempDir temp;
  const fs::path first = temp.path() / "first", second = temp.path() / "second";
  place_program(first / "7za");
  const std::string path = path_to_utf8(first) + kListSeparator + path_to_utf8(second);
  const std::vector<fs::path> absent{temp.path() / "Program Files" / "7-Zip" / "7z.exe"};

  EXPECT_EQ(find_7zip(path, absent), first / "7za");
  // 7z is looked for before 7za, wherever it is on the path.
  place_program(second / "7z");
  EXPECT_EQ(find_7zip(path, absent), second / "7z");

  EXPECT_EQ(find_7zip("", absent), std::nullopt);
  const fs::path installed = temp.path() / "x86" / "7z.exe";
  place_program(installed);
  EXPECT_EQ(find_7zip("", {absent.front(), installed}), installed);
}

TEST(SevenZip, FindsItOnTheProcessPath) {
  TempDir temp;
  place_program(temp.path() / "7za");
  test_support::ScopedEnv env;
  env.set("PATH", path_to_utf8(temp.path()));
  EXPECT_EQ(find_7zip(), temp.path() / "7za");

  env.set("PATH", path_to_utf8(temp.path() / "nothing"));
  // The fixed places are Windows installation folders: none elsewhere.
  bool installed = false;
  for (const auto& place : sevenzip_places()) installed = installed || fs::is_regular_file(place);
  EXPECT_EQ(find_7zip().has_value(), installed);
}

TEST(SevenZip, LookedInNamesThePathNamesThenThePlaces) {
  const auto places = looked_in();
  ASSERT_FALSE(places.empty());
  EXPECT_EQ(places.front(), "PATH: 7z, 7z.exe, 7za, 7za.exe");
  const std::vector<std::string> fixed(places.begin() + 1, places.end());
  if constexpr (kWindowsHost)
    EXPECT_EQ(fixed, (std::vector<std::string>{R"(C:\Program Files\7-Zip\7z.exe)",
                                                R"(C:\Program Files (x86)\7-Zip\7z.exe)"}));
  else
    EXPECT_TRUE(fixed.empty());
  EXPECT_TRUE(SEVENZIP_RECIPE.starts_with("install 7-Zip (https://www.7-zip.org/, "));
}

TEST(SevenZip, AProgramOffTheSearchPathIsPutFirstOnTheBuildsPath) {
  const char separator = kWindowsHost ? ';' : ':';
  const fs::path program = path_from_utf8(kWindowsHost ? R"(C:\Program Files\7-Zip\7z.exe)" : "/opt/7-Zip/7z");
  const std::string dir = path_to_utf8(program.parent_path());
  const std::string other = kWindowsHost ? R"(C:\Windows)" : "/usr/bin";

  // Off the path: its directory comes first, under the variable's own name,
  // and every other variable stays.
  const auto reaching = environment_reaching(program, {{"Path", other}, {"HOME", "h"}});
  ASSERT_TRUE(reaching);
  EXPECT_EQ(*reaching, (std::map<std::string, std::string>{{"HOME", "h"}, {"Path", dir + separator + other}}));
  // No path at all: the directory alone.
  EXPECT_EQ(environment_reaching(program, {})->at("PATH"), dir);
  // Already on it: the build inherits the program's own environment.
  EXPECT_FALSE(environment_reaching(program, {{"PATH", other + separator + dir}}));
}

}  // namespace
}  // namespace tavrin::install
