#include "app/console.h"

#include <gtest/gtest.h>

namespace tavrin::app {
namespace {

TEST(ConsoleTest, WhatTheConsoleCannotHoldBecomesAQuestionMark) {
  struct Case {
    std::string text;
    std::string encoding;
    std::string expected;
  };
  const Case cases[] = {
      // A dash in a relay URL and a Latin letter with a mark, on a Russian console.
      {"Релей — wss://relay/tunnel é", "CP866", "\x90\xA5\xAB\xA5\xA9 ? wss://relay/tunnel ?"},
      {"Релей — ok", "UTF-8", "Релей — ok"},
      {"bad \xFF byte", "UTF-8", "bad ? byte"},
      {"bad \xC3 end", "CP1251", "bad ? end"},
  };
  for (const auto& c : cases) EXPECT_EQ(console_safe(c.text, c.encoding), c.expected) << c.text;
}

}  // namespace
}  // namespace tavrin::app
