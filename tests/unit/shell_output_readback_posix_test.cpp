#include "tools/shell/output_readback.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "temp_dir.h"

namespace tavrin::tools::shell {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

fs::path write_scratch(const fs::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file;
}

// A scratch output read back gives its space to the disk as it goes, so the
// output and its masked copy are never both whole there; the answer is the
// one a plain read gives.
TEST(ShellOutputReadbackPosix, ConsumedScratchGivesItsSpaceBackAndTheSameAnswer) {
  std::string text;
  for (int line = 0; text.size() < 6 * 1024 * 1024; ++line) text += "line " + std::to_string(line) + " s3cret\n";
  const ReadbackLimits plain{.in_memory_bytes = 0, .chunk_bytes = 64 * 1024};
  ReadbackLimits consuming = plain;
  consuming.consume_file = true;

  TempDir dir;
  const fs::path kept_full = dir.path() / "full-kept.log";
  const auto kept =
      read_back(write_scratch(dir.path() / "kept", text), {"s3cret"}, 1000, [kept_full] { return kept_full; }, plain);
  const fs::path scratch = write_scratch(dir.path() / "output", text);
  const fs::path full = dir.path() / "full-consumed.log";
  const auto consumed = read_back(scratch, {"s3cret"}, 1000, [full] { return full; }, consuming);

  EXPECT_EQ(consumed.output.substr(0, 200), kept.output.substr(0, 200));
  EXPECT_EQ(consumed.clip_fields["dropped_chars"], kept.clip_fields["dropped_chars"]);
  EXPECT_EQ(consumed.secrets_found, 1U);
  struct stat facts {};
  ASSERT_EQ(::stat(scratch.c_str(), &facts), 0);
  EXPECT_EQ(static_cast<std::size_t>(facts.st_size), text.size()) << "the size stays; only the blocks go";
  if (static_cast<std::size_t>(facts.st_blocks) * 512 >= text.size())
    GTEST_SKIP() << "this file system cannot free part of a file";
  EXPECT_LT(static_cast<std::size_t>(facts.st_blocks) * 512, 256U * 1024);
}


}  // namespace
}  // namespace tavrin::tools::shell
