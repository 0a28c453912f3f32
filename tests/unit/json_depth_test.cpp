#include "core/json_depth.h"

#include <string>

#include <gtest/gtest.h>

namespace tavrin {
namespace {

std::string json_depth_nested(std::size_t levels, std::string_view open = "[", std::string_view close = "]") {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += open;
  for (std::size_t i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(JsonDepth, CountsArraysAndObjectsButNotBracketsInStrings) {
  EXPECT_TRUE(json_nesting_within("1", 0));
  EXPECT_FALSE(json_nesting_within("[]", 0));
  EXPECT_TRUE(json_nesting_within(R"({"a":[1,{"b":"[[[[\"{{{{"}]})", 3));
  EXPECT_FALSE(json_nesting_within(R"({"a":[1,{"b":[]}]})", 3));
  EXPECT_TRUE(json_nesting_within(json_depth_nested(kMaxJsonNesting)));
  EXPECT_FALSE(json_nesting_within(json_depth_nested(kMaxJsonNesting + 1, "{\"k\":", "}")));
  // Closing brackets never push the count below zero, so they hide nothing.
  EXPECT_FALSE(json_nesting_within("]]]]" + json_depth_nested(kMaxJsonNesting + 1)));
}

}  // namespace
}  // namespace tavrin
