#include "core/text_case.h"

#include <gtest/gtest.h>

#include "core/utf8.h"

namespace tavrin {
namespace {

TEST(TextCaseTest, LowerUtf8LowersLatinAndCyrillic) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"", ""},
      {"Access Is DENIED", "access is denied"},
      {"ОШИБКА РАЗБОРА XML", "ошибка разбора xml"},
      {"Ёлка ЪЫЬЭЮЯ АБВ", "ёлка ъыьэюя абв"},
      {"ЀЁЂЃЄЅІЇЈЉЊЋЌЍЎЏ", "ѐёђѓєѕіїјљњћќѝўџ"},
      {"уже строчные, digits 0-9 и знаки {}()", "уже строчные, digits 0-9 и знаки {}()"},
      {"ÀÉ Ω ǅ", "ÀÉ Ω ǅ"},  // other scripts are left alone
  };
  for (const auto& c : cases) EXPECT_EQ(lower_utf8(c.text), c.expected) << c.text;
}

// Every code point of the Cyrillic capitals against the rule, and every
// neighbour of them unchanged: the byte arithmetic must not slip a block.
TEST(TextCaseTest, LowerUtf8MapsEachCyrillicCapitalByItsCodePoint) {
  for (char32_t code = 0x0380; code < 0x0500; ++code) {
    std::string text;
    utf8::append(text, code);
    char32_t expected = code;
    if (code >= 0x0400 && code <= 0x040F) expected = code + 0x50;
    if (code >= 0x0410 && code <= 0x042F) expected = code + 0x20;
    std::string lowered;
    utf8::append(lowered, expected);
    EXPECT_EQ(lower_utf8(text), lowered) << "U+" << std::hex << static_cast<unsigned>(code);
  }
}

TEST(TextCaseTest, LowerUtf8KeepsBytesThatAreNotUtf8) {
  EXPECT_EQ(lower_utf8("\xd0" "A"), "\xd0" "a");   // a lead byte without its second byte
  EXPECT_EQ(lower_utf8("X\xd0"), "x\xd0");          // a lead byte at the very end
  EXPECT_EQ(lower_utf8("\x90\xff"), "\x90\xff");
}

}  // namespace
}  // namespace tavrin
