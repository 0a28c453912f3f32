#include "mcp/wire.h"

#include <gtest/gtest.h>

namespace tavrin::mcp {
namespace {

std::string nested_json(std::size_t levels, std::string_view open = "[", std::string_view close = "]") {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += open;
  text += "1";
  for (std::size_t i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(Wire, NestingIsCountedOutsideTextsOnly) {
  const struct {
    std::string text;
    std::size_t depth;
  } cases[] = {
      {"1", 0},
      {"[]", 1},
      {R"({"a":[{"b":[]}]})", 4},
      {R"(["[[[[", "\"[[[", "\\"])", 1},
      {R"({"k\"{[":{"v":"]]]}}}"}})", 2},
      {nested_json(64), 64},
      {nested_json(100000), kMaxNesting + 1},
  };
  for (const auto& [text, depth] : cases) EXPECT_EQ(nesting_depth(text), depth) << text.substr(0, 80);
}

TEST(Wire, MessagesNestedPast64LevelsAreRefusedWhileParsing) {
  // 64 levels in all: the envelope's object, params, arguments and 61 more.
  const auto message = [](std::size_t levels) {
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x","arguments":{"a":)" +
           nested_json(levels) + "}}}";
  };
  const auto fits = parse_wire(message(61));
  ASSERT_TRUE(fits.message) << fits.error;
  EXPECT_TRUE(fits.error.empty());

  for (const auto& deep : {message(62), nested_json(100000), nested_json(100000, R"({"a":)", "}"), message(100000)}) {
    const auto refused = parse_wire(deep);
    EXPECT_FALSE(refused.message);
    EXPECT_TRUE(refused.too_deep);
    EXPECT_EQ(refused.error, "Parse error: nested deeper than 64 levels");
  }

  const auto broken = parse_wire(R"({"jsonrpc":"2.0","id":1,"method":"pi)");
  EXPECT_FALSE(broken.message);
  EXPECT_FALSE(broken.too_deep);
  EXPECT_EQ(broken.error, "Parse error");
}

}  // namespace
}  // namespace tavrin::mcp
