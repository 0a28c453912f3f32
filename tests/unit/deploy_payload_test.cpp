// The measure of one ext_sync call's payload against its limit.
#include <gtest/gtest.h>

#include "tools/deploy/family.h"

namespace tavrin::tools {
namespace {

TEST(DeployPayloadTest, CountsUtf8BytesOfTextAndCharactersOfBase64) {
  struct Case {
    const char* label;
    Value files;
    std::uint64_t bytes;
  };
  const std::string cyrillic = "Процедура";  // 9 letters, 18 bytes
  const Case cases[] = {
      {"no list", Value::object(), 0},
      {"text in bytes, not letters", Value::array({{{"path", "a.bsl"}, {"text", cyrillic}}}), 18},
      {"base64 as written", Value::array({{{"path", "a.bin"}, {"content_b64", "QUJD"}}}), 4},
      {"both fields of one entry add up", Value::array({{{"path", "a"}, {"text", "ab"}, {"content_b64", "QQ=="}}}), 6},
      {"path and sha1 are not payload", Value::array({{{"path", "long/path.bsl"}, {"sha1", "ff"}, {"text", ""}}}), 0},
      {"entries that are no files count nothing",
       Value::array({"text", 42, Value::array({"x"}), {{"path", "a"}, {"text", 12345}}, {{"text", "abc"}}}), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(payload_bytes(c.files), c.bytes);
  }
}

TEST(DeployPayloadTest, TheLimitIsTwoMebibytes) { EXPECT_EQ(MAX_PAYLOAD_BYTES, 2u * 1024 * 1024); }

}  // namespace
}  // namespace tavrin::tools
