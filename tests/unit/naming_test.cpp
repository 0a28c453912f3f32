#include "stack/naming.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace tavrin {
namespace {

TEST(NamingTest, SlugFollowsTheProjectNameRules) {
  struct Case {
    std::optional<std::string> given;
    const char* expected;
  };
  const Case cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {"   \t ", ""},
      {"\xC2\xA0\xE3\x80\x80", ""},  // no-break and ideographic spaces only
      {"Tundrik Main", "tundrik-main"},
      {"  --tundrik__main!!  ", "tundrik-main"},
      {"ERP 2.5 / Склад", "erp-2-5"},
      {"Проект Tundrik", "tundrik"},
      {"a\xD0\xB1" "b", "a-b"},  // a Cyrillic letter between latin ones
      {"abcdefghijklmnopqrstuvwxyz12345 6789", "abcdefghijklmnopqrstuvwxyz12345-"},
      {"abcdefghijklmnopqrstuvwxyz123456789", "abcdefghijklmnopqrstuvwxyz123456"},
  };
  for (const auto& c : cases) EXPECT_EQ(slug(c.given), c.expected) << c.given.value_or("<absent>");
}

TEST(NamingTest, SlugOfANameWithoutLatinLettersNamesTheGivenText) {
  for (const std::string given : {"Тундрик", " Склад — главный ", "!!!"}) {
    try {
      slug(given);
      ADD_FAILURE() << "no error for " << given;
    } catch (const ProjectNameError& e) {
      EXPECT_EQ(std::string(e.what()),
                "project name '" + given +
                    "' has no latin letters or digits — the name becomes part of the relay URL "
                    "(https://<relay>/<project>-rowline/sse), so it must be written in latin, "
                    "e.g. 'tundrik'");
    }
  }
}

TEST(NamingTest, SlugOfASlugChangesNothingButATrailingHyphen) {
  EXPECT_EQ(slug(slug("Tundrik Main")), "tundrik-main");
  EXPECT_EQ(slug(slug("abcdefghijklmnopqrstuvwxyz12345 6789")), "abcdefghijklmnopqrstuvwxyz12345");
}

}  // namespace
}  // namespace tavrin
