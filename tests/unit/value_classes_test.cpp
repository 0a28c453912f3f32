#include "tools/value_classes.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrin::tools {
namespace {

TEST(ValueClasses, EachClassRefusesWhatCouldBecomeAnotherKeyOrPath) {
  struct Case {
    ValueClass value_class;
    std::string value;
    bool fits;
  };
  const Case cases[] = {
      {ValueClass::plain_name, "Торговля 11", true},
      {ValueClass::plain_name, "tundrik-onec", true},
      {ValueClass::plain_name, "::1", true},
      {ValueClass::plain_name, "", true},
      {ValueClass::plain_name, "-Extension", false},
      {ValueClass::plain_name, "a/b", false},
      {ValueClass::plain_name, "a\\b", false},
      {ValueClass::plain_name, "..", false},
      {ValueClass::plain_name, "C:base", false},
      {ValueClass::plain_name, "o'brien", false},
      {ValueClass::path, "/srv/1c/base.dt", true},
      {ValueClass::path, "C:\\Базы\\копия.dt", true},
      {ValueClass::path, "./-odd.dt", true},
      {ValueClass::path, "--database-name=other", false},
      {ValueClass::path, "x.dt\" /Out y", false},
      {ValueClass::platform_value, "StartFeaturePlayer;VAParams=va.json", true},
      {ValueClass::platform_value, "/DeleteCfg", false},
      {ValueClass::platform_value, "-AllExtensions", false},
      {ValueClass::platform_value, "a\rb", false},
      {ValueClass::free_text, "-anything \"at all\"\n", true},
      {ValueClass::secret, "\"pass\nword", true},
      {ValueClass::free_text, std::string("nul\0inside", 10), false},
  };
  for (const auto& c : cases) {
    const auto problem = value_problem({"arg", c.value_class}, c.value);
    EXPECT_EQ(!problem.has_value(), c.fits) << c.value;
    if (problem) {
      EXPECT_TRUE(problem->starts_with("arg ")) << *problem;
    }
  }

  const ParamClass checks{"checks", ValueClass::platform_switches, {"-ThinClient", "-Server"}, "check key"};
  EXPECT_FALSE(value_problem(checks, "-Server").has_value());
  EXPECT_FALSE(value_problem(checks, "-server").has_value());
  EXPECT_EQ(*value_problem(checks, "/DeleteCfg"),
            "unknown check key '/DeleteCfg': checks are -ThinClient, -Server");
  EXPECT_TRUE(value_problem(checks, "-Server\" /Out x")->starts_with("checks must not contain a double quote"));

  // A list that documents the known switches of an open set: any switch of
  // the platform's form passes, nothing else does.
  ParamClass contexts{"contexts", ValueClass::platform_switches, {"-ThinClient"}, "check context", true};
  for (const char* fits : {"-ThinClient", "-MobileClient", "-SomeFutureContext", "-x"})
    EXPECT_FALSE(value_problem(contexts, fits).has_value()) << fits;
  for (const char* refused : {"-", "--Server", "-Server /Out x", "/Out", "-Server2", "-Сервер", "Server", "-Server=1",
                              "-Server\t", ""})
    EXPECT_TRUE(value_problem(contexts, refused).has_value()) << refused;
  EXPECT_EQ(*value_problem(contexts, "/DumpIB"),
            "check context '/DumpIB' is no platform switch (a '-' followed by Latin letters only); known check "
            "contexts are -ThinClient");
}

}  // namespace
}  // namespace tavrin::tools
