#include "stack/naming.h"

#include <string>
#include <vector>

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

namespace tavrin::stack {
namespace {

Settings stack_settings(const std::string& project, int offset) {
  Settings settings;
  settings.project = project;
  settings.port_offset = offset;
  return settings;
}

TEST(NamingTest, WithoutProjectOrOffsetNamesArePlainAndPortsTheDefaults) {
  const Settings settings = stack_settings("", 0);
  for (const char* server : {"onec", "rowline", "syntax", "connector"}) {
    EXPECT_EQ(relay_name(settings, server), server);
    EXPECT_EQ(local_name(settings, server), server);
  }
  EXPECT_EQ(service_name(settings, "onec"), "mcp-onec");
  EXPECT_EQ(tavrin_relay_name(settings), "tavrin");
  EXPECT_EQ(service_name(settings, settings.relay_name), "mcp-tavrin");
  EXPECT_EQ(port_for(settings, "onec"), 8766);
  EXPECT_EQ(port_for(settings, "rowline"), 8768);
  EXPECT_EQ(port_for(settings, "syntax"), 8770);
  EXPECT_EQ(tavrin_port(settings), 8772);
  EXPECT_EQ(stack_ports(settings).dump(), R"({"onec":8766,"rowline":8768,"syntax":8770})");
}

TEST(NamingTest, ProjectPrefixesEveryNameThatLeavesTheStackAndOffsetShiftsServerPorts) {
  const Settings settings = stack_settings("tundrik", 10);
  EXPECT_EQ(relay_name(settings, "onec"), "tundrik-onec");
  EXPECT_EQ(service_name(settings, "onec"), "mcp-tundrik-onec");
  EXPECT_EQ(tavrin_relay_name(settings), "tundrik-tavrin");
  EXPECT_EQ(service_name(settings, settings.relay_name), "mcp-tundrik-tavrin");
  EXPECT_EQ(port_for(settings, "onec"), 8776);
  EXPECT_EQ(stack_ports(settings).dump(), R"({"onec":8776,"rowline":8778,"syntax":8780})");
  EXPECT_EQ(port_offset(settings), 10);
  // The program's own port carries the offset already when it is stored.
  EXPECT_EQ(tavrin_port(settings), 8772);

  struct Case {
    const char* relay;
    const char* local;
  };
  const Case cases[] = {
      {"tundrik-onec", "onec"}, {"other-onec", "other-onec"}, {"onec", "onec"},
      {"tundrikonec", "tundrikonec"}, {"tundrik-tundrik-onec", "tundrik-onec"},
  };
  for (const auto& c : cases) EXPECT_EQ(local_name(settings, c.relay), c.local) << c.relay;
}

TEST(NamingTest, NamesSlugTheProjectAgain) {
  // A project name as a caller may hand it over, before settings loading slugged it.
  Settings settings = stack_settings("Tundrik Main", 0);
  EXPECT_EQ(relay_name(settings, "rowline"), "tundrik-main-rowline");
  EXPECT_EQ(local_name(settings, "tundrik-main-rowline"), "rowline");
  EXPECT_EQ(public_name("", "onec"), "onec");
  EXPECT_EQ(public_name("  ", "onec"), "onec");

  // What loading stores for a 40-character name whose 32nd character is a separator.
  settings.project = slug("abcdefghijklmnopqrstuvwxyz12345 6789abcd");
  ASSERT_EQ(settings.project, "abcdefghijklmnopqrstuvwxyz12345-");
  EXPECT_EQ(project_of(settings), "abcdefghijklmnopqrstuvwxyz12345");
  EXPECT_EQ(relay_name(settings, "onec"), "abcdefghijklmnopqrstuvwxyz12345-onec");

  settings.project = "Тундрик";
  EXPECT_THROW(relay_name(settings, "onec"), ProjectNameError);
  EXPECT_THROW(local_name(settings, "onec"), ProjectNameError);
  EXPECT_THROW(public_name("Склад", "onec"), ProjectNameError);
}

TEST(NamingTest, PortForGivesNoPortToAServerThatBindsNone) {
  for (const int offset : {0, 10, -5}) {
    const Settings settings = stack_settings("", offset);
    EXPECT_EQ(port_for(settings, "connector"), std::nullopt) << offset;
    EXPECT_EQ(port_for(settings, "onec", 0), std::nullopt) << offset;
    EXPECT_EQ(port_for(settings, "unknown"), std::nullopt) << offset;
    EXPECT_EQ(port_for(settings, "unknown", 9000), 9000 + offset) << offset;
    EXPECT_EQ(port_for(settings, "onec", 9100), 9100 + offset) << offset;
  }
}

TEST(NamingTest, StackPortsOfAListKeepItsOrderAndLeaveOutPortlessNames) {
  const Settings settings = stack_settings("tundrik", 2);
  const std::vector<std::string> servers = {"syntax", "connector", "unknown", "onec"};
  EXPECT_EQ(stack_ports(settings, servers).dump(), R"({"syntax":8772,"onec":8768})");
  EXPECT_EQ(stack_ports(settings, std::vector<std::string>{}).dump(), "{}");
}

}  // namespace
}  // namespace tavrin::stack
