// Parameters declared once: the published schema and the checking of a call's
// arguments both come from the declaration.
#include "mcp/tool.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace tavrin::mcp {
namespace {

const std::vector<Param> kParams = {
    {"profile", ParamType::text, "Profile name", true},
    {"execute", ParamType::boolean, "Run for real", false, false},
    {"timeout", ParamType::integer, "Seconds", false, 600},
    {"objects", ParamType::text_list, "Objects"},
    {"ratio", ParamType::number, "A number"},
};

TEST(ToolParamsTest, SchemaComesFromTheDeclaration) {
  const auto schema = input_schema(kParams);
  EXPECT_EQ(schema.dump(),
            R"({"type":"object","properties":{"profile":{"type":"string","description":"Profile name"},)"
            R"("execute":{"type":"boolean","description":"Run for real","default":false},)"
            R"("timeout":{"type":"integer","description":"Seconds","default":600},)"
            R"("objects":{"type":"array","items":{"type":"string"},"description":"Objects"},)"
            R"("ratio":{"type":"number","description":"A number"}},"required":["profile"]})");
}

TEST(ToolParamsTest, ArgumentsAreCheckedAndCompleted) {
  struct Case {
    Json arguments;
    std::string problem;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {{{"profile", "p"}}, ""},
      {{{"profile", "p"}, {"timeout", 30.0}, {"objects", {"a", "b"}}, {"ratio", 1}}, ""},
      {{{"profile", "p"}, {"execute", nullptr}}, ""},
      {Json::object(), "missing required argument 'profile'"},
      {nullptr, "missing required argument 'profile'"},
      {{{"profile", 1}}, "argument 'profile' must be a string, got integer"},
      {{{"profile", "p"}, {"execute", "true"}}, "argument 'execute' must be a boolean, got string"},
      {{{"profile", "p"}, {"timeout", 1.5}}, "argument 'timeout' must be an integer, got number"},
      {{{"profile", "p"}, {"objects", {"a", 2}}}, "argument 'objects' must be a list of strings, got array"},
      {{{"profile", "p"}, {"bogus", 1}}, "unexpected argument 'bogus'; this tool takes 'profile', 'execute', 'timeout', 'objects', 'ratio'"},
      {Json::array(), "arguments must be an object, got array"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_arguments(kParams, c.arguments);
    EXPECT_EQ(parsed.problem, c.problem) << c.arguments.dump();
    EXPECT_EQ(parsed.args.has_value(), c.problem.empty()) << c.arguments.dump();
  }
  const auto completed = parse_arguments(kParams, {{"profile", "p"}, {"timeout", 30.0}});
  EXPECT_EQ(completed.args->integer("timeout"), 30);
  EXPECT_FALSE(completed.args->flag("execute"));
  EXPECT_FALSE(completed.args->optional_text("ratio"));
  EXPECT_TRUE(completed.args->texts("objects").empty());
}

}  // namespace
}  // namespace tavrin::mcp
