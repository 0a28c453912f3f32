#include "tools/shell/output_readback.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/platform.h"
#include "core/text.h"
#include "secrets/masking.h"
#include "temp_dir.h"

namespace tavrin::tools::shell {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Forces the streamed path with pieces small enough that secrets, Cyrillic
// letters and blank runs fall across their boundaries.
constexpr ReadbackLimits kStreamed{.in_memory_bytes = 0, .chunk_bytes = 7, .return_all_cap = 1'000'000};

class ShellOutputReadback : public ::testing::Test {
 protected:
  fs::path output(std::string_view bytes) {
    const fs::path file = dir_.path() / "output";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }

  Readback read(std::string_view bytes, long long max_output, const ReadbackLimits& limits,
                const std::vector<std::string>& secrets = {}) {
    const fs::path file = output(bytes);
    const fs::path full = dir_.path() / ("full-" + std::to_string(++reads_) + ".log");
    return read_back(file, secrets, max_output, [full] { return full; }, limits);
  }

  static std::string contents(const std::string& file) { return read_file_bytes(file).value_or("<missing>"); }

  TempDir dir_;
  int reads_ = 0;
};

TEST_F(ShellOutputReadback, StreamedAndInMemoryGiveTheSameAnswer) {
  // Secrets as `collect` gives them, longest first; one holds another.
  const std::vector<std::string> secrets{"пароль-длинный", "s3cret-pw", "пароль"};
  std::string text = "\xEF\xBB\xBF \r\n\t";
  for (int i = 0; i < 60; ++i)
    text += "строка " + std::to_string(i) + (i % 7 == 0 ? " s3cret-pw" : "") + (i % 11 == 0 ? " пароль-длинный" : "") +
            (i % 13 == 0 ? " пароль" : "") + "\n";
  text += "  \n \t";

  for (const long long max_output : {1LL, 2LL, 40LL, 333LL, 100'000LL, 0LL}) {
    const auto whole = read(text, max_output, {});
    const auto streamed = read(text, max_output, kStreamed, secrets);
    const auto whole_masked = read(text, max_output, {}, secrets);
    SCOPED_TRACE(max_output);
    // The same text but for the name of each reader's own full-output file.
    std::string streamed_output = streamed.output;
    if (streamed.clip_fields.contains("output_file") && whole_masked.clip_fields.contains("output_file")) {
      const auto own = streamed.clip_fields["output_file"].get<std::string>();
      const auto at = streamed_output.find(own);
      ASSERT_NE(at, std::string::npos);
      streamed_output.replace(at, own.size(), whole_masked.clip_fields["output_file"].get<std::string>());
    }
    EXPECT_EQ(streamed_output, whole_masked.output);
    EXPECT_EQ(streamed.encoding, "utf-8");
    EXPECT_EQ(whole_masked.encoding, "utf-8");
    EXPECT_EQ(streamed.secrets_found, 3u);
    EXPECT_EQ(whole_masked.secrets_found, 3u);
    EXPECT_EQ(whole.secrets_found, 0u);
    EXPECT_EQ(streamed.output.find("s3cret"), std::string::npos);
    EXPECT_EQ(streamed.output.find("пароль"), std::string::npos);

    auto streamed_fields = streamed.clip_fields;
    auto whole_fields = whole_masked.clip_fields;
    ASSERT_EQ(streamed_fields.contains("output_file"), whole_fields.contains("output_file"));
    if (whole_fields.contains("output_file")) {
      // Both files hold the whole masked text, with a byte-order mark.
      const std::string full = contents(whole_fields["output_file"].get<std::string>());
      EXPECT_TRUE(full.starts_with(kUtf8Bom));
      EXPECT_EQ(contents(streamed_fields["output_file"].get<std::string>()), full);
      EXPECT_EQ(full.find("s3cret"), std::string::npos);
      streamed_fields.erase("output_file");
      whole_fields.erase("output_file");
    }
    EXPECT_EQ(streamed_fields, whole_fields);
  }
}

TEST_F(ShellOutputReadback, SecretSplitAcrossPiecesIsMaskedWhole) {
  // Every placement of the secret against the 7-byte pieces.
  for (std::size_t lead = 0; lead < 7; ++lead) {
    const std::string text = std::string(lead, 'x') + "hunter22hunter22" + "y";
    const auto answer = read(text, 0, kStreamed, {"hunter22"});
    EXPECT_EQ(answer.output, std::string(lead, 'x') + std::string(MASK) + std::string(MASK) + "y") << lead;
    EXPECT_EQ(answer.secrets_found, 1u);
  }
  // A shorter secret is never found inside the mask of a longer one, nor
  // left behind as a remnant of it.
  const auto nested = read("a-secret-value-b secret-value", 0, kStreamed, {"a-secret-value", "secret-value"});
  EXPECT_EQ(nested.output, "***masked***-b ***masked***");
  EXPECT_EQ(nested.secrets_found, 2u);
  const auto mask_like = read("***masked***", 0, kStreamed, {"mask"});
  EXPECT_EQ(mask_like.output, scrub("***masked***", {"mask"}).text);
}

TEST_F(ShellOutputReadback, EncodingsAreFoundAsTheWholeFileWouldGiveThem) {
  const struct {
    std::string bytes;
    std::string encoding;
    std::string text;
  } cases[] = {
      {"\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0", "cp1251", "Привет, мир"},
      // 0x98 is no character in code page 1251 and no UTF-8 either.
      {"ok \x98 \xD0", "utf-8/replace", "ok \xEF\xBF\xBD \xEF\xBF\xBD"},
      // Valid UTF-8 only as a whole: the letters straddle the pieces.
      {"\xEF\xBB\xBF  жжжжжжж ", "utf-8", "жжжжжжж"},
      {" \n\t ", "utf-8", ""},
  };
  for (const auto& [bytes, encoding, text] : cases) {
    const auto streamed = read(bytes, 0, kStreamed);
    const auto whole = read(bytes, 0, {});
    EXPECT_EQ(streamed.encoding, whole.encoding) << bytes;
    EXPECT_EQ(streamed.output, whole.output) << bytes;
    // The code pages tried on Windows are the host's own.
    if (kWindowsHost && encoding != "utf-8") continue;
    EXPECT_EQ(streamed.encoding, encoding) << bytes;
    EXPECT_EQ(streamed.output, text) << bytes;
  }
}

TEST_F(ShellOutputReadback, ReturnAllOfAStreamedOutputStaysWithinTheCap) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + "\n";
  ReadbackLimits limits = kStreamed;
  limits.return_all_cap = 100;
  // "Return all", or a limit beyond the cap.
  for (const long long max_output : {0LL, 1LL << 60}) {
    const auto answer = read(text, max_output, limits);
    EXPECT_EQ(answer.clip_fields["truncated"], true);
    EXPECT_EQ(answer.clip_fields["output_chars"], trim(text).size());
    EXPECT_LT(answer.output.size(), 250u);
    const auto file = answer.clip_fields["output_file"].get<std::string>();
    EXPECT_EQ(contents(file), std::string(kUtf8Bom) + std::string(trim(text)));
    EXPECT_NE(answer.output.find("full text: " + file), std::string::npos);
  }

  // Within the cap it comes back whole, and no file is left behind.
  const auto small = read("a\nb", 0, limits);
  EXPECT_EQ(small.output, "a\nb");
  EXPECT_TRUE(small.clip_fields.empty());
  EXPECT_FALSE(fs::exists(dir_.path() / ("full-" + std::to_string(reads_) + ".log")));
}

TEST_F(ShellOutputReadback, AFullOutputFileThatCannotBeWrittenLeavesNoOutputFile) {
  const fs::path blocked = dir_.path() / "not-a-dir";
  std::ofstream(blocked) << "x";
  const fs::path file = output(std::string(100, 'z'));
  for (const auto& limits : {ReadbackLimits{}, kStreamed}) {
    const auto answer = read_back(file, {}, 10, [&] { return blocked / "full.log"; }, limits);
    EXPECT_EQ(answer.clip_fields["truncated"], true);
    EXPECT_FALSE(answer.clip_fields.contains("output_file"));
    EXPECT_EQ(answer.output.find("full text"), std::string::npos);
  }
}

}  // namespace
}  // namespace tavrin::tools::shell
