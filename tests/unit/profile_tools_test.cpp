/*
 * Exercises the four profile tools against a fresh runtime and compares what each request leaves
 * behind: its answer, the record in the secret store and the line in the audit log. Except in two
 * tests that use the operations directly, requests go through call(), which finds the declared
 * row, parses the JSON arguments by its parameters and reads the result text back as JSON. Answers
 * show passwords only as a mask, so tests that care about the real value read it with stored().
 * Steps inside a test build on each other: later calls update, copy or delete what earlier ones
 * created.
 */
#include "tools/profiles/family.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "scoped_env.h"
#include "fresh_runtime.h"
#include "temp_dir.h"
#include "yaml_read.h"

#include "core/errors.h"
#include "core/yaml_result.h"
#include "runtime/runtime.h"
#include "mcp/tool.h"
#include "secrets/fernet.h"

namespace tavrin::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::ScopedEnv;
using test_support::TempDir;

using test_support::read_file;

using test_support::parsed;

// Every test works on a fresh stack root with an env-backed store.
class ProfileToolsTest : public test_support::FreshRuntimeTest {
 protected:
  // The raw text, not parsed entries, so that a search for a password covers the complete line,
  // keys and punctuation included.
  std::string audit_text() const { return read_file(runtime().layout.audit_log()); }
  // Entries come oldest first, so back() is the line of the latest audited call.
  std::vector<Json> audit_entries() const { return runtime().audit.tail(); }
  // An unknown name gives a null value instead of failing, and contains() on null is false. Check
  // a field that must be present when the record itself has to exist.
  ProfileRecord stored(const std::string& name) const { return runtime().secrets.get(name).value_or(Json()); }

  // A call through the declared parameters, as the MCP layer makes it.
  Json call(const std::string& tool, const Json& arguments) const {
    for (const auto& row : profile_tools()) {
      if (row.name != tool) continue;
      auto parsed_args = mcp::parse_arguments(row.params, arguments);
      EXPECT_TRUE(parsed_args.args) << parsed_args.problem;
      // The result is turned into its text form and parsed again, so the assertions see what a
      // client would read and not the tool's internal value.
      return parsed(make_result(row.run(runtime(), *parsed_args.args)));
    }
    // FAIL() cannot be used here because it returns void; ADD_FAILURE() records the failure and
    // the null lets the caller carry on.
    ADD_FAILURE() << "no tool " << tool;
    return nullptr;
  }

};

TEST_F(ProfileToolsTest, ToolsAreDeclaredInTheirOrderWithSetProfileArgumentsInTheirs) {
  std::vector<std::string> names;
  for (const auto& row : profile_tools()) {
    names.push_back(row.name);
    EXPECT_FALSE(row.slow) << row.name;
    EXPECT_FALSE(row.description.empty()) << row.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"list_profiles", "describe_profile", "set_profile", "delete_profile"}));

  // Index 2 is set_profile by the order checked just above; a change to that order must be
  // followed here.
  const auto schema = mcp::input_schema(profile_tools()[2].params);
  std::vector<std::string> params;
  // The parameters are collected in iteration order, so the comparison covers their order as well
  // as their names.
  for (const auto& [name, property] : schema["properties"].items()) params.push_back(name);
  EXPECT_EQ(params, (std::vector<std::string>{"name", "kind", "file", "srvr", "ref", "ib_user", "ib_password",
                                              "cluster_user", "cluster_password", "dbms", "db_host", "db_name",
                                              "db_user", "db_password", "note", "test_copy_of", "replace",
                                              "credentials_from", "production"}));
  EXPECT_EQ(schema["required"], Json::array({"name"}));
  EXPECT_EQ(schema["properties"]["replace"]["default"], false);
  EXPECT_EQ(schema["properties"]["production"]["type"], "boolean");
  // Having no default lets the tool tell an omitted mark from an explicit false. Replacement
  // depends on it: omitted keeps the stored mark, false overwrites it.
  EXPECT_FALSE(schema["properties"]["production"].contains("default"));
}

TEST_F(ProfileToolsTest, CreateThenMergeAnUpdateKeepingEveryOtherField) {
  const auto created = call("set_profile", {{"name", "tundrik"}, {"kind", "file"}, {"file", "/srv/1c/tundrik"},
                                            {"ib_user", "agent"}, {"ib_password", "s3cret-pass"}});
  // ordered_json compares objects as sequences, so a literal like this one also fixes the order of
  // the fields, not just their values.
  EXPECT_EQ(created, Json::parse(R"({"status": "ok", "name": "tundrik", "action": "created",
      "profile": {"kind": "file", "file": "/srv/1c/tundrik", "ib_user": "agent", "ib_password": "***set***"}})"));

  // Only a note: nothing else moves, the empty password argument wipes nothing,
  // and no rowline keys appear for a change that touches no login.
  const auto updated = call("set_profile", {{"name", "tundrik"}, {"note", "рабочая копия"}, {"ib_password", ""}});
  EXPECT_EQ(updated, Json::parse(R"({"status": "ok", "name": "tundrik", "action": "updated",
      "profile": {"kind": "file", "file": "/srv/1c/tundrik", "ib_user": "agent", "ib_password": "***set***",
                  "note": "рабочая копия"}})"));
  // The mask in the answer only shows that some password is stored; reading the record proves that
  // it is still the first one.
  EXPECT_EQ(stored("tundrik")["ib_password"], "s3cret-pass");

  const auto entries = audit_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["tool"], "set_profile");
  EXPECT_EQ(entries[0]["status"], "ok");
  EXPECT_EQ(entries[0]["detail"], "created");
  // The audit line names the fields but holds none of their values, and sorts them: kind, file,
  // ib_user, ib_password were given and file, ib_password, ib_user, kind are listed.
  EXPECT_EQ(entries[0]["args"],
            Json::parse(R"({"name": "tundrik", "fields": ["file", "ib_password", "ib_user", "kind"]})"));
  EXPECT_EQ(entries[1]["detail"], "updated");
  // The empty ib_password changed nothing, so it is not listed among the fields either.
  EXPECT_EQ(entries[1]["args"], Json::parse(R"({"name": "tundrik", "fields": ["note"]})"));
}

TEST_F(ProfileToolsTest, ReplaceStartsFromNothingButKeepsTheProductionMark) {
  call("set_profile", {{"name", "main"}, {"kind", "server"}, {"srvr", "srv"}, {"ref", "main"},
                       {"db_password", "db-secret"}, {"production", true}});

  // srvr, ref and db_password are not repeated here, so replacement drops them; production is not
  // repeated either, yet it stays true.
  const auto replaced = call("set_profile", {{"name", "main"}, {"kind", "file"}, {"file", "/srv/m"}, {"replace", true}});
  EXPECT_EQ(replaced["action"], "updated");
  EXPECT_EQ(replaced["profile"], Json::parse(R"({"kind": "file", "file": "/srv/m", "production": true})"));
  EXPECT_EQ(stored("main"), Json::parse(R"({"kind": "file", "file": "/srv/m", "production": true})"));
  // The kept mark is part of what was written, but not an argument the caller gave.
  EXPECT_EQ(audit_entries().back()["args"],
            Json::parse(R"({"name": "main", "fields": ["file", "kind", "production"]})"));

  // Given explicitly, the caller's value wins, false included, and false shows as false.
  const auto unmarked = call("set_profile", {{"name", "main"}, {"replace", true}, {"production", false}});
  EXPECT_EQ(unmarked["profile"], Json::parse(R"({"production": false})"));
  // A production value given by the caller gets a key of its own next to the fields, whereas a
  // mark carried over from the old record is listed as a field. Here nothing else was given, so
  // fields is empty.
  EXPECT_EQ(audit_entries().back()["args"], Json::parse(R"({"name": "main", "fields": [], "production": false})"));
  // The stored false is carried over just like true was: what counts is that the mark is present,
  // not its value.
  const auto again = call("set_profile", {{"name", "main"}, {"kind", "file"}, {"replace", true}});
  EXPECT_EQ(again["profile"], Json::parse(R"({"kind": "file", "production": false})"));

  const auto described = call("describe_profile", {{"name", "main"}});
  EXPECT_EQ(described, Json::parse(R"({"status": "ok", "name": "main",
      "profile": {"kind": "file", "production": false}})"));
}

TEST_F(ProfileToolsTest, CredentialsFromCopiesWhatIsNotGivenAndEchoesNoValue) {
  call("set_profile", {{"name", "source"}, {"kind", "server"}, {"ib_user", "Администратор"},
                       {"ib_password", "ib-pass-1"}, {"cluster_user", "admin"}, {"cluster_password", "cl-pass-2"},
                       {"db_user", "postgres"}, {"db_password", "db-pass-3"}, {"note", "not a credential"}});

  // Three ways to treat a credential meet here: ib_user is given and wins over the source,
  // cluster_password is given as empty and blocks the copy, and the four others are absent and are
  // taken from the source.
  const auto copy = call("set_profile", {{"name", "copy"}, {"kind", "file"}, {"file", "/srv/copy"},
                                         {"ib_user", "tester"}, {"cluster_password", ""},
                                         {"credentials_from", "source"}});
  EXPECT_EQ(copy["status"], "ok");
  EXPECT_EQ(copy["action"], "created");
  // An explicit empty text counts as given: the source's cluster password is not taken.
  EXPECT_EQ(copy["profile"], Json::parse(R"({"kind": "file", "file": "/srv/copy", "ib_user": "tester",
      "ib_password": "***set***", "cluster_user": "admin", "db_user": "postgres", "db_password": "***set***"})"));
  EXPECT_EQ(copy["credentials_from"], "source");
  // Sorted names of what really came from the source. Of its six credentials, ib_user and
  // cluster_password are missing because the caller supplied them.
  EXPECT_EQ(copy["credentials_copied"], Json::parse(R"(["cluster_user", "db_password", "db_user", "ib_password"])"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : copy.items()) keys.push_back(key);
  // The checks above look fields up by name, so the order of the answer's keys is pinned
  // separately.
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "name", "action", "profile", "credentials_from",
                                            "credentials_copied"}));

  const auto record = stored("copy");
  EXPECT_EQ(record["ib_user"], "tester");
  EXPECT_EQ(record["ib_password"], "ib-pass-1");
  EXPECT_EQ(record["db_password"], "db-pass-3");
  // The empty text blocks the copy but is not stored as an empty password: the key is absent
  // altogether.
  EXPECT_FALSE(record.contains("cluster_password"));
  EXPECT_FALSE(record.contains("note"));

  // The fields cover everything written, given and copied alike, while credentials_from records
  // where the copied ones came from.
  EXPECT_EQ(audit_entries().back()["args"], Json::parse(R"({"name": "copy",
      "fields": ["cluster_user", "db_password", "db_user", "file", "ib_password", "ib_user", "kind"],
      "credentials_from": "source"})"));
}

TEST_F(ProfileToolsTest, RefusalsCarryTheirMessagesAndWriteNothing) {
  // Gives the store a file and a record, so that the comparison after the refusals has something
  // to compare with.
  call("set_profile", {{"name", "kept"}, {"kind", "file"}});
  const std::string store_before = read_file(runtime().layout.secrets_file());
  const auto audit_lines_before = audit_entries().size();

  // Each case pairs a tool and its arguments with the exact error text. An empty kind is refused
  // like a wrong one, unlike an empty password, which is accepted.
  const std::vector<std::pair<std::pair<std::string, Json>, std::string>> cases = {
      {{"set_profile", {{"name", "x"}, {"kind", "cloud"}}}, "kind must be 'file' or 'server'"},
      {{"set_profile", {{"name", "x"}, {"kind", ""}}}, "kind must be 'file' or 'server'"},
      {{"set_profile", {{"name", "x"}, {"dbms", "oracle"}}}, "dbms must be 'postgresql' or 'mssql'"},
      {{"set_profile", {{"name", "x"}, {"credentials_from", "ghost"}}},
       "credentials_from: no such profile: 'ghost'"},
      {{"describe_profile", {{"name", "ghost"}}}, "no such profile: 'ghost'"},
      {{"delete_profile", {{"name", "призрак"}}}, "no such profile: 'призрак'"},
  };
  for (const auto& [call_args, message] : cases) {
    const auto answer = call(call_args.first, call_args.second);
    EXPECT_EQ(answer, (Json{{"status", "error"}, {"error", message}})) << call_args.second.dump();
  }
  // Compares the complete file, so a change to any record would show, not only an added "x".
  EXPECT_EQ(read_file(runtime().layout.secrets_file()), store_before);
  EXPECT_FALSE(runtime().secrets.exists("x"));

  // Only the delete of an unknown name leaves a line: a noop.
  const auto entries = audit_entries();
  // Six refusals add a single line: refused set_profile and describe_profile calls are not
  // audited.
  ASSERT_EQ(entries.size(), audit_lines_before + 1);
  EXPECT_EQ(entries.back()["tool"], "delete_profile");
  EXPECT_EQ(entries.back()["status"], "noop");
  EXPECT_EQ(entries.back()["args"], Json::parse(R"({"name": "призрак"})"));
}

TEST_F(ProfileToolsTest, ListShowsSortedRedactedRecordsAndDeleteRemoves) {
  call("set_profile", {{"name", "zeta"}, {"kind", "file"}, {"db_password", "zeta-pass"}});
  call("set_profile", {{"name", "alpha"}, {"kind", "server"}, {"cluster_password", "alpha-pass"}});

  // zeta was created first but alpha is listed first, so the order comes from the names and not
  // from insertion.
  EXPECT_EQ(call("list_profiles", Json::object()), Json::parse(R"({"status": "ok", "count": 2, "profiles": {
      "alpha": {"kind": "server", "cluster_password": "***set***"},
      "zeta": {"kind": "file", "db_password": "***set***"}}})"));

  EXPECT_EQ(call("delete_profile", {{"name", "zeta"}}),
            Json::parse(R"({"status": "ok", "name": "zeta", "action": "deleted"})"));
  EXPECT_FALSE(runtime().secrets.exists("zeta"));
  // The timestamp cannot be predicted, so it is taken from the entry itself; the comparison then
  // still proves that there are no further keys, such as a detail.
  EXPECT_EQ(audit_entries().back(), (Json{{"ts", audit_entries().back()["ts"]},
                                          {"tool", "delete_profile"},
                                          {"status", "ok"},
                                          {"args", {{"name", "zeta"}}}}));
  EXPECT_EQ(call("list_profiles", Json::object())["count"], 1);
}

TEST_F(ProfileToolsTest, NoAnswerNorAuditLineCarriesAPassword) {
  const std::vector<std::string> secrets = {"ib-пароль-1", "cluster-pw-2", "db-pw-3"};
  std::string answers;
  // The result texts are joined unparsed, so a password would be found anywhere in them. The
  // answers of all four tools end up in the same string.
  answers += make_result(operations::set_profile(runtime(), {.name = "base",
                                                 .texts = {{"kind", "server"},
                                                           {"ib_user", "u"},
                                                           {"ib_password", secrets[0]},
                                                           {"cluster_user", "c"},
                                                           {"cluster_password", secrets[1]},
                                                           {"db_user", "d"},
                                                           {"db_password", secrets[2]}}}));
  // Moves all three passwords through the copying path, where they come from the store and not
  // from the caller's arguments.
  answers += make_result(operations::set_profile(runtime(), {.name = "copy", .replace = true, .credentials_from = "base"}));
  answers += make_result(list_profiles(runtime()));
  answers += make_result(describe_profile(runtime(), "copy"));
  answers += make_result(delete_profile(runtime(), "copy"));

  const std::string audit = audit_text();
  // An empty log would let the searches below succeed without having examined anything.
  ASSERT_FALSE(audit.empty());
  for (const auto& secret : secrets) {
    EXPECT_EQ(answers.find(secret), std::string::npos) << secret;
    EXPECT_EQ(audit.find(secret), std::string::npos) << secret;
  }
}

TEST_F(ProfileToolsTest, AStoreThatCannotBeOpenedFailsTheCallWithItsMessageBeforeWriting) {
  // The env backend takes its key from this variable, so from here on the store cannot be opened.
  env.unset("MCP_TAVRIN_KEY");
  try {
    operations::set_profile(runtime(), {.name = "x", .texts = {{"kind", "file"}}});
    FAIL() << "no SecretStoreError";
  } catch (const SecretStoreError& failure) {
    // rfind with position 0 tests for a prefix: the message goes on after the line break, and that
    // part is left open.
    EXPECT_EQ(std::string(failure.what()).rfind("secret_backend=env but $MCP_TAVRIN_KEY is not set.\n", 0), 0u);
  }
  EXPECT_FALSE(fs::exists(runtime().layout.secrets_file()));
  EXPECT_TRUE(audit_entries().empty());
  // The argument checks need no store.
  EXPECT_EQ(parsed(make_result(operations::set_profile(runtime(), {.name = "x", .texts = {{"kind", "cloud"}}})))["error"], "kind must be 'file' or 'server'");
}

TEST_F(ProfileToolsTest, AFailedWriteIsAnErrorResultAndAnAuditedError) {
  call("set_profile", {{"name", "base"}, {"kind", "file"}});
  // A directory where the lock file must be makes the write fail.
  fs::remove(runtime().layout.secrets_dir() / "secrets.enc.lock");
  // The child makes the directory non-empty, so a plain remove of the lock path cannot clear it
  // out of the way.
  fs::create_directories(runtime().layout.secrets_dir() / "secrets.enc.lock" / "blocker");

  const auto answer = call("set_profile", {{"name", "base"}, {"note", "n"}});
  EXPECT_EQ(answer["status"], "error");
  const std::string message = answer["error"];
  EXPECT_NE(message.find("cannot write the secret store"), std::string::npos) << message;

  const auto entry = audit_entries().back();
  EXPECT_EQ(entry["tool"], "set_profile");
  EXPECT_EQ(entry["status"], "error");
  // A failed write names only the profile: no fields are listed, since none were written.
  EXPECT_EQ(entry["args"], Json::parse(R"({"name": "base"})"));
  EXPECT_EQ(entry["detail"], message);
  EXPECT_FALSE(stored("base").contains("note"));
}

}  // namespace
}  // namespace tavrin::tools
