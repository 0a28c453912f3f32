/*
 * Checks the real tool table and the runner that stands between a caller and a tool. The table
 * tests compare each row's declaration with the hints and schemas published from it. The runner
 * tests swap each row's work for a recorder that counts calls and returns a prepared answer, then
 * send parsed arguments through run_call or bind. That shows whether a call was refused before the
 * tool ran, and what was masked in the answer afterwards. The runner tests share a fixture
 * runtime, whose secrets, audit log and layout they fill before calling.
 */
#include "tools/registration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fresh_runtime.h"
#include "mcp/tool_registry.h"
#include "tools/tool_table.h"
#include "tools/value_classes.h"

namespace tavrin::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A row of the real table whose work is replaced by a recorder: the runner is
// what is under test, and nothing the tool would do may happen.
struct RecordedRow {
  Tool row;
  // Both pointers are shared with the lambda in row.run, so the counter and the answer stay common
  // to test and tool after the record is moved into the vector.
  std::shared_ptr<int> runs = std::make_shared<int>(0);
  std::shared_ptr<Value> answer = std::make_shared<Value>(ok_result());
};

std::vector<RecordedRow> recorded_table() {
  std::vector<RecordedRow> rows;
  for (auto& tool : tool_table()) {
    RecordedRow recorded{checked_row(std::move(tool))};
    // The captures copy the pointers, not what they point to: a test may assign *answer after the
    // table is built, and the next call returns the new value.
    recorded.row.run = [runs = recorded.runs, answer = recorded.answer](const Runtime&, const Args&) {
      ++*runs;
      return *answer;
    };
    rows.push_back(std::move(recorded));
  }
  return rows;
}

// Arguments that fit every declaration: each required parameter gets a value
// of its type that every class accepts, then `given` on top.
Args call_args(const Tool& row, Json given) {
  Json values = Json::object();
  for (const auto& param : row.params) {
    // Optional parameters are left out, so a test that needs one, such as execute, has to pass it
    // in `given`.
    if (!param.required) continue;
    switch (param.type) {
      case ParamType::text:
        values[param.name] = "plain1";
        break;
      case ParamType::integer:
      case ParamType::number:
        values[param.name] = 1;
        break;
      case ParamType::boolean:
        values[param.name] = false;
        break;
      case ParamType::text_list:
      case ParamType::mapping_list:
        values[param.name] = Json::array();
        break;
      case ParamType::mapping:
        values[param.name] = Json::object();
        break;
    }
  }
  for (const auto& [key, value] : given.items()) values[key] = value;
  auto parsed = mcp::parse_arguments(row.params, values);
  // Arguments that do not fit the declaration stop the test here; otherwise a parsing problem
  // could be mistaken for a refusal by the runner.
  if (!parsed.args) throw std::runtime_error(row.name + ": " + parsed.problem);
  return *parsed.args;
}

// Tells whether a row declares a parameter, for checks that apply only to rows having it, such as
// the dry run through execute.
bool takes(const Tool& row, const std::string& name) {
  return std::any_of(row.params.begin(), row.params.end(), [&](const Param& p) { return p.name == name; });
}

TEST(ToolTable, EveryRowDeclaresItsEffectClassesAndHints) {
  const auto table = tool_table();
  // The exact count makes adding or removing a row a deliberate step: this number and the one in
  // the listing test must both change.
  ASSERT_EQ(table.size(), 57u);
  std::set<std::string> names;
  for (const auto& tool : table) {
    EXPECT_TRUE(names.insert(tool.name).second) << tool.name << " twice";
    const Tool row = checked_row(tool);  // throws for an undeclared class
    EXPECT_FALSE(row.declared.title.empty()) << row.name;
    for (const auto& param : row.params) {
      // Only parameters that carry text need a value class; numbers, flags and mappings are exempt
      // from this check.
      if (param.type == ParamType::text || param.type == ParamType::text_list) {
        EXPECT_TRUE(class_of(row, param.name).has_value()) << row.name << "." << param.name;
      }
    }

    // The hints follow from the effect. A reading row has readOnlyHint true and no destructiveHint
    // at all; a changing row has readOnlyHint false and destructiveHint false; a destroying row
    // has false and true.
    const Value hints = annotations_of(row);
    const Effect effect = row.declared.effect;
    EXPECT_EQ(hints.at("readOnlyHint"), effect == Effect::reads) << row.name;
    EXPECT_EQ(hints.contains("destructiveHint"), effect != Effect::reads) << row.name;
    if (effect != Effect::reads) {
      EXPECT_EQ(hints.at("destructiveHint"), effect == Effect::destroys) << row.name;
    }
    // idempotentHint appears only on rows declared idempotent, whereas openWorldHint is published
    // for each row with its declared value.
    EXPECT_EQ(hints.contains("idempotentHint"), row.declared.idempotent) << row.name;
    EXPECT_EQ(hints.at("openWorldHint"), row.declared.open_world) << row.name;

    // A guarded row takes the profile it guards and the owner's confirmation.
    if (production_guarded(row)) {
      EXPECT_TRUE(takes(row, "profile")) << row.name;
      EXPECT_TRUE(takes(row, "confirm_production")) << row.name;
    }
  }

  // What some rows do to the world is the point of their declaration.
  const std::map<std::string, Effect> effects = {
      {"server_restore_infobase", Effect::destroys},
      {"server_load_extension", Effect::changes},
      {"server_update_db_config", Effect::changes},
      {"restore_infobase", Effect::destroys},
      {"delete_extension", Effect::destroys},
      {"clone_infobase", Effect::reads},
      {"prepare_test_copy", Effect::reads},
      {"run_shell", Effect::destroys},
      {"host_info", Effect::reads},
      {"run_tests", Effect::changes},
  };
  for (const auto& tool : table) {
    if (const auto found = effects.find(tool.name); found != effects.end()) {
      EXPECT_EQ(tool.declared.effect, found->second) << tool.name;
    }
  }
}

TEST(ToolTable, ToolsListPublishesTitleAndAnnotations) {
  test_support::ScopedEnv env;
  env.set("MCP_TAVRIN_KEY", Fernet::generate_key());
  test_support::TempDir temp;
  Settings settings;
  settings.stack_root = temp.path() / "stack";
  settings.secret_backend = SecretBackend::env;
  // The runtime is declared after the environment and the temporary directory, so it is destroyed
  // before them and its stack root exists for its whole life.
  const auto runtime = open_runtime(settings);
  mcp::ToolRegistry registry;
  register_tools(registry, *runtime);
  const Json listing = registry.listing();
  ASSERT_EQ(listing.size(), 57u);
  for (const auto& entry : listing) {
    const auto name = entry.at("name").get<std::string>();
    EXPECT_FALSE(entry.at("title").get<std::string>().empty()) << name;
    ASSERT_TRUE(entry.contains("annotations")) << name;
    EXPECT_TRUE(entry.at("annotations").contains("readOnlyHint")) << name;
    const Json& schema = entry.at("outputSchema");
    EXPECT_EQ(schema.at("type"), "object") << name;
    EXPECT_EQ(schema.at("properties").at("status").at("type"), "string") << name;
    EXPECT_EQ(schema.at("properties").at("error").at("type"), Json::array({"string", "null"})) << name;
    // A client may rely on status alone. The error key may be null, and the tool's own keys are
    // not listed as required.
    EXPECT_EQ(schema.at("required"), Json::array({"status"})) << name;
    // status and error already make two properties, so a third proves that the row declares a key
    // of its own.
    EXPECT_GT(schema.at("properties").size(), 2u) << name << " declares none of its answer's keys";
  }
  const auto restore = std::find_if(listing.begin(), listing.end(),
                                    [](const Json& e) { return e.at("name") == "server_restore_infobase"; });
  EXPECT_EQ(restore->at("annotations").at("destructiveHint"), true);
  // A row's declared keys are published with their types; a command run's keys come from one place.
  EXPECT_EQ(restore->at("outputSchema").at("properties").at("returncode").at("type"), Json::array({"integer", "null"}));
  const auto host = std::find_if(listing.begin(), listing.end(), [](const Json& e) { return e.at("name") == "host_info"; });
  // A declared type is published together with null: an object output becomes ["object", "null"].
  EXPECT_EQ(host->at("outputSchema").at("properties").at("disk").at("type"), Json::array({"object", "null"}));
  EXPECT_TRUE(restore->at("inputSchema").at("properties").contains("confirm_production"));
}

using RunnerTest = test_support::FreshRuntimeTest;

TEST_F(RunnerTest, EveryChangingToolRefusesAProductionProfileWithoutConfirmation) {
  runtime().secrets.set("prod", Json{{"kind", "file"}, {"file", "/srv/prod"}, {"production", true}});
  std::set<std::string> guarded;
  for (auto& recorded : recorded_table()) {
    const Tool& row = recorded.row;
    // The expected guard is worked out here from the declaration: the row needs a profile, does
    // more than read, and does not leave the production check to the tool itself. The test runs
    // one way only, so a row guarded for another reason still goes through the calls below.
    if (row.declared.needs == Needs::profile && row.declared.effect != Effect::reads &&
        row.declared.production != ProductionCheck::in_tool) {
      EXPECT_TRUE(production_guarded(row)) << row.name;
    }
    if (!production_guarded(row)) continue;
    guarded.insert(row.name);

    // Without confirm_production the runner must answer by itself: the recorder's counter stays at
    // 0, and the refusal is written to the audit log under the row's name.
    const Value refused = run_call(row, runtime(), call_args(row, {{"profile", "prod"}, {"execute", true}}));
    EXPECT_EQ(refused.at("status"), "error") << row.name;
    EXPECT_EQ(refused.at("confirm_production_required"), true) << row.name;
    EXPECT_EQ(*recorded.runs, 0) << row.name << " ran on a production profile";
    // The entry is read straight after the refused call, before a later call could add its own.
    const auto last = runtime().audit.tail(1);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].at("tool"), row.name);
    EXPECT_EQ(last[0].at("status"), "refused") << row.name;

    // Confirmed, it runs and says so; a dry run runs and says what it would need.
    const Value confirmed = run_call(
        row, runtime(), call_args(row, {{"profile", "prod"}, {"execute", true}, {"confirm_production", true}}));
    EXPECT_EQ(confirmed.at("production_confirmed"), true) << row.name;
    if (takes(row, "execute")) {
      const Value dry = run_call(row, runtime(), call_args(row, {{"profile", "prod"}, {"execute", false}}));
      EXPECT_EQ(dry.at("confirm_production_required"), true) << row.name;
      // The count is 2 because the confirmed call and the dry run each reached the tool, while the
      // refused call did not.
      EXPECT_EQ(*recorded.runs, 2) << row.name;
    }
  }
  for (const char* name : {"server_restore_infobase", "server_load_extension", "server_update_db_config",
                           "load_extension", "restore_infobase", "run_tests", "check_modules"})
    EXPECT_TRUE(guarded.contains(name)) << name;
  for (const char* name : {"clone_infobase", "prepare_test_copy", "backup_infobase", "server_backup_infobase"})
    EXPECT_FALSE(guarded.contains(name)) << name;
}

TEST_F(RunnerTest, AMalformedArgumentOfEveryClassIsRefusedBeforeTheToolRuns) {
  // The samples are values that could change the meaning of a command line: a leading dash or
  // slash reads as a switch, a quote can close a quoted argument, and a line break can split it. A
  // leading slash is not among the path samples, since an absolute path may begin with one.
  const std::map<ValueClass, std::vector<std::string>> malformed = {
      {ValueClass::plain_name, {"../etc", "-AllExtensions", "a\"b", "C:base", "line\nbreak"}},
      {ValueClass::path, {"--database-name=other", "a\"b", "a\r\nb"}},
      {ValueClass::platform_value, {"/DeleteCfg", "-Extension", "x\" /Out y", "x\ny"}},
      {ValueClass::platform_switches, {"/DeleteCfg", "--AllExtensions", "-Server\" /Out x"}},
  };
  std::size_t checked = 0;
  for (auto& recorded : recorded_table()) {
    const Tool& row = recorded.row;
    for (const auto& param : row.params) {
      if (param.type != ParamType::text && param.type != ParamType::text_list) continue;
      const auto declared = class_of(row, param.name);
      // The dereference below relies on each text parameter having a class, which the first
      // ToolTable test checks.
      const auto values = malformed.find(declared->value_class);
      if (values == malformed.end()) continue;
      for (const auto& value : values->second) {
        // For a list the bad value becomes its single element, so the elements are checked and not
        // just the list as a whole.
        const Json given = param.type == ParamType::text ? Json(value) : Json::array({value});
        const Value answer = run_call(row, runtime(), call_args(row, {{param.name, given}}));
        EXPECT_EQ(answer.at("status"), "error") << row.name << "." << param.name << " = " << value;
        // The message must name the parameter, so a refusal for some unrelated reason does not
        // pass.
        EXPECT_NE(answer.value("error", "").find(param.name), std::string::npos) << answer.dump();
        ++checked;
      }
    }
    EXPECT_EQ(*recorded.runs, 0) << row.name << " ran with a malformed argument";
  }
  // Classes without samples are skipped above; this keeps the test from passing when no value was
  // tried at all.
  EXPECT_GT(checked, 0u);
}

TEST_F(RunnerTest, EverySecretIsMaskedWhereverItSitsInTheAnswer) {
  const std::string password = "ib-Secret-42";
  const std::string relay = "relay-token-abcdef";
  const std::string access = "access-token-123456";
  // The secrets come from four places: a profile field, the connector's JSON config, the HTTP
  // token file and the environment. The token file ends with a newline that the answer lacks, so
  // masking has to match the token without it.
  runtime().secrets.set("buh", Json{{"kind", "file"}, {"file", "/b"}, {"ib_password", password}});
  fs::create_directories(runtime().layout.etc_dir());
  std::ofstream(runtime().layout.connector_config()) << Json{{"token", relay}}.dump();
  std::ofstream(runtime().layout.http_token()) << access << "\n";
  const std::string key = std::getenv("MCP_TAVRIN_KEY");

  auto table = recorded_table();
  auto& shell =
      *std::find_if(table.begin(), table.end(), [](const RecordedRow& r) { return r.row.name == "run_shell"; });
  Value answer = ok_result({{"output", "env: MCP_TAVRIN_KEY=" + key + "\n"}, {"command", "1cv8 /P" + password}});
  // Each secret sits in a different position: within longer text, right after a switch, in a
  // nested list, and as an object key.
  answer["steps"] = {{"load", {{"log", "token " + relay}, {"items", {"x", access}}}}};
  answer[password] = "a key that is a secret";
  *shell.answer = answer;
  // The recorder stands in for run_shell, so the env command is never executed.
  const Value masked = run_call(shell.row, runtime(), call_args(shell.row, {{"command", "env"}}));
  // Searching the dumped text covers keys as well as values at each depth.
  const std::string text = masked.dump();
  for (const auto& secret : {password, relay, access, key}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  // Only the secret itself is replaced, so the /P switch before it stays readable.
  EXPECT_EQ(masked.at("command"), "1cv8 /P***masked***");
  EXPECT_EQ(masked.at("steps").at("load").at("items").at(1), "***masked***");
  EXPECT_TRUE(masked.contains("***masked***"));

  // A secret the caller passed (set_profile's password) is not echoed either.
  auto& set =
      *std::find_if(table.begin(), table.end(), [](const RecordedRow& r) { return r.row.name == "set_profile"; });
  *set.answer = ok_result({{"note", "stored pw-Given-77"}});
  // The recorder stores nothing and this password was not put in the secret store, so it can be
  // masked only from the arguments of the call itself.
  const Value stored =
      run_call(set.row, runtime(), call_args(set.row, {{"name", "n1"}, {"db_password", "pw-Given-77"}}));
  EXPECT_EQ(stored.at("note"), "stored ***masked***");
}

TEST_F(RunnerTest, AFailureIsTheSameErrorResultForPlainAndSlowTools) {
  for (auto& recorded : recorded_table()) {
    if (recorded.row.name != "list_profiles" && recorded.row.name != "run_shell") continue;
    recorded.row.run = [](const Runtime&, const Args&) -> Value { throw std::runtime_error("it broke"); };
    // The slow flag picks the arguments: the slow tool gets a command, the plain one is called
    // with none.
    const Json given = recorded.row.slow ? Json{{"command", "x"}} : Json::object();
    const Value failed = run_call(recorded.row, runtime(), call_args(recorded.row, given));
    EXPECT_EQ(failed.at("status"), "error");
    // The exception must not leave run_call; it becomes an error result that starts with the
    // tool's name, for example "run_shell failed: ".
    EXPECT_TRUE(failed.at("error").get<std::string>().starts_with(recorded.row.name + " failed: "));
    EXPECT_TRUE(failed.contains("where"));
  }
}

TEST_F(RunnerTest, ABoundToolAnswersItsYamlAndTheSameMaskedMapping) {
  for (auto& recorded : recorded_table()) {
    if (recorded.row.name != "list_profiles") continue;
    Tool answering = recorded.row;
    // The outputs are replaced by a single key, so the schema check depends on this declaration
    // and not on what the real tool declares.
    answering.declared.outputs = {{"count", OutputType::integer}};
    answering.run = [](const Runtime&, const Args&) -> Value {
      return ok_result({{"count", 2}, {"note", "token tok-Secret-4411 used"}});
    };
    // The password is stored before the call, which is what makes the same text in the note a
    // known secret.
    runtime().secrets.set("p1", Json{{"kind", "file"}, {"file", "/p"}, {"ib_password", "tok-Secret-4411"}});
    const auto declaration = bind(answering, runtime());
    EXPECT_EQ(declaration.output_schema.at("properties").at("count").at("type"), Json::array({"integer", "null"}));
    const mcp::ToolAnswer answer = declaration.function(mcp::Args(Json::object()));
    EXPECT_FALSE(answer.failed);
    EXPECT_EQ(answer.structured.at("note"), "token ***masked*** used");
    // The text must be rendered from the masked mapping. Rendering it from the raw answer would
    // leave the password readable in the YAML while the structured form hides it.
    EXPECT_EQ(answer.text, make_result(answer.structured));

    Tool breaking = recorded.row;
    breaking.run = [](const Runtime&, const Args&) -> Value { throw std::runtime_error("it broke"); };
    const mcp::ToolAnswer broken = bind(breaking, runtime()).function(mcp::Args(Json::object()));
    // A throwing tool still yields an answer from the bound function: the failed flag is set and
    // the mapping carries the error status.
    EXPECT_TRUE(broken.failed);
    EXPECT_EQ(broken.structured.at("status"), "error");
  }
}

}  // namespace
}  // namespace tavrin::tools
