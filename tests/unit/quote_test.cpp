#include "core/quote.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Expected texts are what Python's repr() gives for the same strings.
TEST(QuoteTest, QuotedLiteralWritesWhatPythonReprWrites) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"abc", "'abc'"},
      {"", "''"},
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"it's \"x\"", "'it\\'s \"x\"'"},
      {"a\\b", "'a\\\\b'"},
      {"\\'", "\"\\\\'\""},
      {"Документ.ЗаказКлиента", "'Документ.ЗаказКлиента'"},
      {"a\tb\nc\rd", "'a\\tb\\nc\\rd'"},
      {"\x01\x0b\x7f", "'\\x01\\x0b\\x7f'"},
      {"a\u00a0b", "'a\\xa0b'"},            // no-break space
      {"\u0085\u00ad", "'\\x85\\xad'"},     // next line, soft hyphen
      {"x\u2028", "'x\\u2028'"},            // line separator
      {"\u200b", "'\\u200b'"},              // zero-width space
      {"\ufeffБОМ", "'\\ufeffБОМ'"},        // byte-order mark
      {"\U000f0000", "'\\U000f0000'"},      // private use
      {"\U0001F600 \uFFFD", "'\U0001F600 \uFFFD'"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_literal(c.text), c.expected) << c.text;
}

TEST(QuoteTest, BytesThatAreNotUtf8AreEscapedSoTheResultIsUtf8) {
  EXPECT_EQ(quoted_literal("a\xff\xd0"), "'a\\xff\\xd0'");
  EXPECT_EQ(quoted_literal("\xd0\xb1\xd0"), "'б\\xd0'");
}

}  // namespace
}  // namespace tavrin
