#include "install/build_version.h"
#include "install/version.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "temp_dir.h"

namespace tavrin::version {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using test_support::TempDir;

using test_support::write_file;

std::vector<std::string> lines_of(const std::string& block) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto end = block.find('\n'); end != std::string::npos; end = block.find('\n', start)) {
    lines.push_back(block.substr(start, end - start));
    start = end + 1;
  }
  lines.push_back(block.substr(start));
  return lines;
}

// What coreutils' sha256sum says of a file: the reference digest.
std::string sha256sum(const fs::path& file) {
  const std::string command = "sha256sum '" + file.string() + "'";
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  std::array<char, 65> digest{};
  if (!pipe || std::fread(digest.data(), 1, 64, pipe.get()) != 64) return "";
  return std::string(digest.data(), 64);
}

const std::string kUnknownLine =
    "  Версия не определилась: ни VERSION в сборке, ни файла проекта рядом с ней.";

TEST(VersionTest, TheDataDirectoryFileWinsThenTheCompiledVersionThenUnknown) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // absent: no VERSION file at all
    const char* compiled;
    const char* expected;
  };
  const Case cases[] = {
      {"number and line break", "1.2.3\n", "9.9.9", "1.2.3"},
      {"surrounding blanks", "  2.0.0-rc1 \r\n", "9.9.9", "2.0.0-rc1"},
      {"empty file: the compiled version", "", "9.9.9", "9.9.9"},
      {"blank file: the compiled version", " \n\n", "9.9.9", "9.9.9"},
      {"no file: the compiled version", std::nullopt, "9.9.9", "9.9.9"},
      {"no file and nothing compiled in", std::nullopt, "", "unknown"},
      {"empty file and nothing compiled in", "", "", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    if (c.content) write_file(temp.path() / "VERSION", *c.content);
    EXPECT_EQ(version(temp.path(), c.compiled), c.expected);
  }
}

TEST(VersionTest, TheBuildCarriesItsVersionInsideAndInTheDataDirectory) {
  const std::string compiled = compiled_version();
  EXPECT_FALSE(compiled.empty());
  // The build writes the same version into its data directory.
  EXPECT_EQ(version(fs::path(TAVRIN_TEST_BINARY_DIR) / "share", ""), compiled);
  // A copied executable with no data directory beside it still knows.
  TempDir nothing_beside;
  EXPECT_EQ(describe(nothing_beside.path(), {}, false)["version"], compiled);
}

TEST(VersionTest, DescribeFillsEveryKeyInOrderAndTheBlockShowsThem) {
  TempDir temp;
  write_file(temp.path() / "VERSION", "1.2.3\n");
  const fs::path binary = temp.path() / "mcp-tavrin";
  write_file(binary, "not really a program");

  const auto info = describe(temp.path(), binary);
  std::vector<std::string> keys;
  for (const auto& [key, value] : info.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("version", "source", "runtime", "platform", "binary", "sha256"));
  EXPECT_EQ(info["runtime"], TAVRIN_COMPILER);
  EXPECT_EQ(info["platform"], sizeof(void*) == 8 ? "linux-64bit" : "linux-32bit");
  EXPECT_EQ(info["sha256"], sha256sum(binary));

  const std::string platform_line =
      std::string("  платформа: ") + info["platform"].get<std::string>() + ", " + TAVRIN_COMPILER;
  EXPECT_THAT(lines_of(render(info)),
              ElementsAre("mcp-tavrin 1.2.3", "  сборка:   собранный исполняемый файл",
                          platform_line, "  файл:     " + binary.string(),
                          "  sha256:   " + sha256sum(binary),
                          "  Тот же sha256 стоит рядом с версией в bin/manifest.json релиз-хоста -",
                          "  по нему и сверяется, та ли это сборка."));
  EXPECT_FALSE(describe(temp.path(), binary, false).contains("sha256"));
}

TEST(VersionTest, UnknownVersionAndUnreadableBinaryStillRender) {
  TempDir temp;
  const fs::path binary = temp.path() / "gone";  // nothing to hash

  auto info = describe(temp.path(), binary);
  EXPECT_FALSE(info.contains("sha256"));
  info["version"] = UNKNOWN;  // an executable whose version slot was blanked

  const std::string block = render(info);
  EXPECT_THAT(block, Not(HasSubstr("sha256")));
  EXPECT_THAT(block, Not(HasSubstr("manifest")));
  EXPECT_THAT(block, HasSubstr("\n  файл:     " + binary.string() + "\n"));
  EXPECT_EQ(lines_of(block).front(), "mcp-tavrin unknown");
  EXPECT_EQ(lines_of(block).back(), kUnknownLine);
  EXPECT_FALSE(block.ends_with("\n"));
}

TEST(VersionTest, RenderFillsGapsOfAPartialDescription) {
  EXPECT_THAT(lines_of(render(nlohmann::ordered_json::object())),
              ElementsAre("mcp-tavrin unknown", "  сборка:   ?", "  платформа: ?, ?", kUnknownLine));
}

TEST(VersionTest, Sha256OfFilesMatchesTheReference) {
  TempDir temp;
  const fs::path abc = temp.path() / "abc";
  write_file(abc, "abc");
  EXPECT_EQ(sha256_file(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Larger than one read, so the pieces must add up.
  const fs::path large = temp.path() / "large";
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7 % 251);
  write_file(large, bytes);
  EXPECT_EQ(sha256_file(large), sha256sum(large));

  EXPECT_EQ(sha256_file(temp.path() / "missing"), std::nullopt);
  EXPECT_EQ(sha256_file(temp.path()), std::nullopt);
}

TEST(VersionTest, SelfExecutableIsThisProgram) {
  const fs::path self = self_executable();
  EXPECT_TRUE(self.is_absolute());
  EXPECT_TRUE(fs::equivalent(self, "/proc/self/exe"));
  EXPECT_EQ(data_dir(), self.parent_path() / "share");
}

}  // namespace
}  // namespace tavrin::version
