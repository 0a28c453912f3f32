#include <windows.h>

#include <gtest/gtest.h>

#include "proc/console_text.h"

namespace tavrin::proc {
namespace {

// "Конфигурация" and a listing line in the two Cyrillic code pages.
const std::string kWordUtf8 = "Конфигурация";
const std::string kWordCp866 = "\x8A\xAE\xAD\xE4\xA8\xA3\xE3\xE0\xA0\xE6\xA8\xEF";
const std::string kWordCp1251 = "\xCA\xEE\xED\xF4\xE8\xE3\xF3\xF0\xE0\xF6\xE8\xFF";

TEST(WindowsConsoleText, DecodesCyrillicCodePagesStrictly) {
  EXPECT_EQ(decode_strict(kWordCp866, "cp866"), kWordUtf8);
  EXPECT_EQ(decode_strict(kWordCp1251, "cp1251"), kWordUtf8);
  EXPECT_EQ(decode_strict("\xEF\xBB\xBF" + kWordUtf8, "utf-8"), kWordUtf8);
  EXPECT_EQ(decode_strict(kWordUtf8, "cp65001"), kWordUtf8);
  EXPECT_EQ(decode_strict("", "cp866"), "");
}

TEST(WindowsConsoleText, StrictDecodingRefusesBytesTheEncodingLacks) {
  EXPECT_FALSE(decode_strict(kWordCp866, "utf-8"));
  // 0x98 is the one byte code page 1251 leaves undefined.
  EXPECT_FALSE(decode_strict("\xCA\x98", "cp1251"));
  EXPECT_FALSE(decode_strict("abc", "no-such-encoding"));
}

// The host's code pages follow UTF-8, then 866 and 1251, each once. Wine takes
// them from LC_ALL: ru_RU gives 866/1251, en_US gives 437/1252.
TEST(WindowsConsoleText, CandidatesFollowTheHostCodePages) {
  const UINT oem = GetOEMCP();
  const UINT ansi = GetACP();
  const UINT console = GetConsoleOutputCP();
  if (console != 0 && console != oem) GTEST_SKIP() << "a console with its own code page " << console;
  if (oem == 866 && ansi == 1251) {
    EXPECT_EQ(candidates(), (std::vector<std::string>{"utf-8", "cp866", "cp1251"}));
  } else if (oem == 437 && ansi == 1252) {
    EXPECT_EQ(candidates(), (std::vector<std::string>{"utf-8", "cp437", "cp1252", "cp866", "cp1251"}));
  } else {
    GTEST_SKIP() << "no expectation for OEM " << oem << ", ANSI " << ansi;
  }
}

TEST(WindowsConsoleText, DecodeTakesTheFirstCandidateThatFits) {
  EXPECT_EQ(decode(kWordUtf8).text, kWordUtf8);
  EXPECT_EQ(decode(kWordUtf8).encoding, "utf-8");
  EXPECT_EQ(decode("").encoding, "utf-8");

  // A directory listing as dir writes it on a Russian host.
  const std::string listing = " Каталог C:\\База\r\n\r\n" + kWordUtf8 + "\r\n";
  const std::string listing_cp866 =
      " \x8A\xA0\xE2\xA0\xAB\xAE\xA3 C:\\\x81\xA0\xA7\xA0\r\n\r\n" + kWordCp866 + "\r\n";
  const auto decoded = decode(listing_cp866);
  if (GetOEMCP() == 866) {
    EXPECT_EQ(decoded.text, listing);
    EXPECT_EQ(decoded.encoding, "cp866");
  } else {
    // Another host's OEM page takes any byte: the candidates' order, not
    // the bytes, decides what the text is.
    EXPECT_EQ(decoded.encoding, candidates()[1]);
  }
}

}  // namespace
}  // namespace tavrin::proc
