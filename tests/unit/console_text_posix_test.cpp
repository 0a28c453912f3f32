#include "proc/console_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin::proc {
namespace {

TEST(ConsoleTextTest, CandidatesOnLinuxAreUtf8ThenCodePage1251) {
  EXPECT_EQ(candidates(), (std::vector<std::string>{"utf-8", "cp1251"}));
}

TEST(ConsoleTextTest, DecodeTakesTheFirstCandidateThatFits) {
  struct Case {
    std::string bytes;
    std::string text;
    std::string encoding;
  };
  const Case cases[] = {
      {"", "", "utf-8"},
      {"plain ascii\r\n", "plain ascii\r\n", "utf-8"},
      {"Справочники/Номенклатура.xml", "Справочники/Номенклатура.xml", "utf-8"},
      {"\xEF\xBB\xBFМодуль", "Модуль", "utf-8"},  // the byte-order mark is dropped
      // A cp1251 listing line; as UTF-8 it is invalid.
      {"\xcf\xe0\xef\xea\xe0 \xd1\xef\xf0\xe0\xe2\xee\xf7\xed\xe8\xea\xe8", "Папка Справочники", "cp1251"},
      // 0x98 is defined in no candidate: glibc's 1251 leaves it out.
      {"ok \x98 \xff", "ok \xEF\xBF\xBD \xEF\xBF\xBD", "utf-8/replace"},
      {"\x98", "\xEF\xBF\xBD", "utf-8/replace"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode(c.bytes);
    EXPECT_EQ(decoded.text, c.text) << c.bytes;
    EXPECT_EQ(decoded.encoding, c.encoding) << c.bytes;
  }
}

TEST(ConsoleTextTest, DecodeStrictInANamedEncoding) {
  // A line of a directory listing a Russian Windows console wrote in cp866.
  const std::string cp866 = " \x8a\xa0\xe2\xa0\xab\xae\xa3 C:\\base\\\x91\xaf\xe0\xa0\xa2\xae\xe7\xad\xa8\xaa\xa8";
  EXPECT_EQ(decode_strict(cp866, "cp866"), " Каталог C:\\base\\Справочники");
  EXPECT_EQ(decode_strict(cp866, "CP866"), " Каталог C:\\base\\Справочники");
  EXPECT_EQ(decode_strict("\xcf\xf0\xe8\xe2\xe5\xf2", "cp1251"), "Привет");
  EXPECT_EQ(decode_strict("\x98", "cp1251"), std::nullopt);
  EXPECT_EQ(decode_strict("\xd0", "utf-8"), std::nullopt);  // cut short
  EXPECT_EQ(decode_strict("\xEF\xBB\xBFok", "UTF-8"), "ok");
  EXPECT_EQ(decode_strict("abc", "no-such-encoding"), std::nullopt);
}

}  // namespace
}  // namespace tavrin::proc
