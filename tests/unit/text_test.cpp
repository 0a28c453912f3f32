#include "core/text.h"

#include <array>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(TextTest, TrimTakesOnlyAsciiBlanksFromTheChosenEnds) {
  struct Case {
    std::string_view text;
    std::string_view both;
    std::string_view front;
    std::string_view back;
  };
  const Case cases[] = {
      {" \t a b \r\n", "a b", "a b \r\n", " \t a b"},
      {"\v\fx\f\v", "x", "x\f\v", "\v\fx"},
      {" \t\r\n", "", "", ""},
      {"", "", "", ""},
      // A no-break space is no ASCII blank.
      {"\u00a0x\u00a0", "\u00a0x\u00a0", "\u00a0x\u00a0", "\u00a0x\u00a0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.text), c.both) << c.text;
    EXPECT_EQ(trim_front(c.text), c.front) << c.text;
    EXPECT_EQ(trim_back(c.text), c.back) << c.text;
  }
}

TEST(TextTest, TrimSpacesTakesUnicodeSpacesButNotOtherLetters) {
  EXPECT_EQ(trim_spaces("\u00a0\u3000 \x1f Склад\u2009\u202f\t"), "Склад");
  EXPECT_EQ(trim_spaces("\u2003\u2028"), "");
  // A zero-width space and a byte-order mark are no spaces.
  EXPECT_EQ(trim_spaces("\u200bx\ufeff"), "\u200bx\ufeff");
}

TEST(TextTest, WithoutBomDropsOneLeadingUtf8Mark) {
  EXPECT_EQ(without_bom("\xEF\xBB\xBFport"), "port");
  EXPECT_EQ(without_bom("\xEF\xBB\xBF\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");
  EXPECT_EQ(without_bom("x\xEF\xBB\xBF"), "x\xEF\xBB\xBF");
  EXPECT_EQ(without_bom("\xEF\xBB"), "\xEF\xBB");
}

TEST(TextTest, ToHexWritesTwoLowerCaseDigitsPerByte) {
  const std::array<unsigned char, 5> bytes = {0x00, 0x0f, 0xa0, 0xff, 0x7e};
  EXPECT_EQ(to_hex(bytes), "000fa0ff7e");
  EXPECT_EQ(to_hex(std::string_view("\x01\xfe", 2)), "01fe");
  EXPECT_EQ(to_hex(std::string_view()), "");
}

TEST(TextTest, SplitWordsTakesTheRunsBetweenAsciiBlanks) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(split_words("  TCP\t0.0.0.0:80 \v 0.0.0.0:0  LISTENING 4\r\n"),
            (Words{"TCP", "0.0.0.0:80", "0.0.0.0:0", "LISTENING", "4"}));
  EXPECT_EQ(split_words(" \t\r\n"), Words{});
  EXPECT_EQ(split_words("\u00a0x"), Words{"\u00a0x"});
}

TEST(TextTest, LastCharactersCountsCodePointsNotBytes) {
  EXPECT_EQ(last_characters("Склад", 2), "ад");
  EXPECT_EQ(last_characters("ab", 5), "ab");
  EXPECT_EQ(last_characters("ab", 0), "");
  // An invalid byte counts as one character of its own.
  EXPECT_EQ(last_characters("a\xff" "b", 2), "\xff" "b");
}

TEST(TextTest, AllDigitsNeedsAtLeastOneAndOnlyAsciiDigits) {
  EXPECT_TRUE(all_digits("0123456789"));
  for (const std::string_view text : {"", "12a", "-1", " 1", "\u0661"}) EXPECT_FALSE(all_digits(text)) << text;
}

}  // namespace
}  // namespace tavrin
