// The restart advice against a real process: a `sleep` started by the test
// stands for a running rowline (or onec), recorded in etc/<name>.pid with a
// start record the test writes, as the run tools would.
#include "stack/restart_advice.h"

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "child_processes.h"
#include "fresh_runtime.h"

#include "proc/process.h"
#include "stack/rowline_config.h"
#include "stack/server_facts.h"
#include "stack/service_record.h"

namespace tavrin::stack {
namespace {

using Json = nlohmann::ordered_json;
using test_support::KillOnExit;
using test_support::write_file;

// Each test starts from the same base: file profiles a and b are in the secret store, and a
// rowline config serves both with a as default. A test then varies only the recorded process, so a
// difference between cases comes from the start record and from whether the recorded pid is alive.
class RestartAdviceTest : public test_support::FreshRuntimeTest {
 protected:
  void SetUp() override {
    FreshRuntimeTest::SetUp();
    // Both profiles share the login u and differ in the password, so print("u", "pw-a") and
    // print("u", "pw-b") are the current prints that the cases below compare against.
    for (const char* name : {"a", "b"})
      runtime().secrets.set(name, {{"kind", "file"}, {"file", std::string("/srv/") + name}, {"ib_user", "u"},
                                   {"ib_password", std::string("pw-") + name}});
    const auto profile = [&](const char* name) {
      return rowline_config::Profile{name, *runtime().secrets.get(name)};
    };
    // The config lists which aliases rowline serves. The case for profile zzz depends on that name
    // being absent here.
    rowline_config::write(runtime().layout.rowline_config(), rowline_config::document({profile("a"), profile("b")}, "a"));
  }

  const std::filesystem::path etc() const { return runtime().layout.etc_dir(); }

  // A live process recorded as the server's, with the start record's own
  // fields and `fields` after them.
  proc::Pid start_recorded(std::string_view name, Json fields) {
    // The process has to stay alive while the advice is computed, because a recorded pid that is
    // gone yields no advice at all.
    const proc::Pid pid = proc::spawn_detached({"sleep", "60"}, {.log_file = temp.path() / "sleep.log"});
    killer.process(pid);
    // A second call for the same name overwrites the pid file and the record, so in a loop of
    // cases the newest process is the one being judged.
    write_file(service::pid_file(etc(), name), std::to_string(pid));
    Json record = {{"pid", pid}, {"started_at", service::iso_local(std::chrono::system_clock::now())},
                   {"log_offset", 0}};
    // The update runs after the defaults, so a case may replace them. The {"pid", 1} case uses
    // this to make the record disagree with the pid file, which still holds the real pid.
    record.update(fields);
    write_file(service::record_file(etc(), name), record.dump());
    return pid;
  }

  // The fingerprint a start would have recorded for these credentials.
  std::string print(const std::string& user, const std::string& password) const {
    // The key x only serves to get the print back out. The cases use the result for a and for b
    // alike, so they rely on a print depending on login and password and not on the key.
    return credential_prints(runtime(), {{"x", {user, password}}})["x"];
  }

  // As a fixture member it outlives the test body, so it still holds the pids when an ASSERT
  // returns early.
  KillOnExit killer;
};

// A true secrets_command decides alone: the first case has an old print for a and none for b, yet
// a reload applies. Otherwise each served alias is compared with the record. With only a recorded,
// b is listed as new; with print("u", "old") against the stored pw-a, a is listed as changed; with
// both prints equal, a reload applies again.
TEST_F(RestartAdviceTest, RowlineVerdictFollowsWhatItsStartRecordSaysItHolds) {
  const struct {
    const char* label;
    Json fields;
    Json keys;  // the keys before restart_note, restart_required first
    std::string hint_start;
  } cases[] = {
      {"credential command",
       {{"credentials", {{"a", print("u", "old")}}}, {"secrets_command", true}, {"secrets_token", "ab"}},
       {{"restart_required", true}, {"reload_config_applies", true}, {"credentials_via", "secrets-env"}},
       " Or call rowline's reload_config instead"},
      {"only a recorded",
       {{"credentials", {{"a", print("u", "pw-a")}}}, {"secrets_command", false}},
       {{"restart_required", true},
        {"reload_config_applies", false},
        {"credentials_not_in_process", {{"new", {"b"}}, {"changed", Json::array()}}}},
       " Do not use rowline's reload_config for this: rowline takes credentials from its environment, which is fixed "
       "when it starts, and the running process lacks the current ones of b (new profile) - a reload would connect "
       "with an empty or an old password. Restart it."},
      {"a's password changed since",
       {{"credentials", {{"a", print("u", "old")}, {"b", print("u", "pw-b")}}}},
       {{"restart_required", true},
        {"reload_config_applies", false},
        {"credentials_not_in_process", {{"new", Json::array()}, {"changed", {"a"}}}}},
       " Do not use rowline's reload_config for this: rowline takes credentials from its environment, which is fixed "
       "when it starts, and the running process lacks the current ones of a (login or password changed) - "},
      {"all current",
       {{"credentials", {{"a", print("u", "pw-a")}, {"b", print("u", "pw-b")}}}},
       {{"restart_required", true}, {"reload_config_applies", true}},
       " If rowline's tools include reload_config, call that instead"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Every case gets its own process, so the pid expected in the note differs from case to case.
    const proc::Pid pid = start_recorded("rowline", c.fields);
    Json answer = restart_note(runtime(), "rowline", {"a", "b"});
    // The assertion must stop the test here: operator[] would insert a null for a missing key, and
    // converting that to a string throws.
    ASSERT_TRUE(answer.contains("restart_note")) << answer.dump();
    const std::string note = answer["restart_note"];
    // The note carries the pid and long text, so it is checked by itself below. Comparing the dump
    // of the remaining keys also fixes their order.
    answer.erase("restart_note");
    EXPECT_EQ(answer.dump(), c.keys.dump());
    const std::string opening = fmt::format(
        "rowline reads this config and the injected credentials only at start; it is running (pid {}), so this takes "
        "effect after stop_service('rowline') + start_service('rowline'). {}",
        pid, session_warning(runtime(), "rowline"));
    EXPECT_EQ(note.substr(0, opening.size()), opening);
    // Only as many characters as the case gives are compared, which lets a case end in the middle
    // of a sentence, as the one for a's changed password does.
    EXPECT_EQ(note.substr(opening.size(), c.hint_start.size()), c.hint_start);
  }
}

// The second record does have a credentials object, an empty one, which for a matching pid would
// make a count as new. The expected "unknown" shows that a record with a foreign pid is not
// consulted for credentials.
TEST_F(RestartAdviceTest, NoRecordOfTheCredentialsMeansNobodyKnowsWhatItHolds) {
  // A record without credentials, and one written for another process.
  for (const Json& fields : {Json{{"secrets_command", false}}, Json{{"pid", 1}, {"credentials", Json::object()}}}) {
    const proc::Pid pid = start_recorded("rowline", fields);
    const Json answer = restart_note(runtime(), "rowline", {"a"});
    const std::string unknown = fmt::format(
        "there is no record of the credentials rowline (pid {}) was started with - it was started by a tavrin older "
        "than 0.13.1, or outside the tavrin",
        pid);
    EXPECT_EQ(answer["reload_config_applies"], false);
    // The same sentence is expected under the "unknown" key and inside the note, so both give one
    // reason.
    EXPECT_EQ(answer["credentials_not_in_process"], Json({{"unknown", unknown}}));
    EXPECT_NE(answer["restart_note"].get<std::string>().find(
                  " Do not use rowline's reload_config for this: " + unknown +
                  ", so nothing tells whether it holds the current passwords, and a reload would silently keep an "
                  "old one. Restart it."),
              std::string::npos);
  }
}

TEST_F(RestartAdviceTest, OnlyARunningReadAtStartServerGetsRestartKeys) {
  // onec: the note alone, no reload verdict.
  const proc::Pid onec = start_recorded("onec", Json::object());
  const Json answer = restart_note(runtime(), "onec", {});
  EXPECT_EQ(answer["restart_required"], true);
  // Two keys means restart_required and restart_note alone, without reload_config_applies or a
  // list of credentials.
  EXPECT_EQ(answer.size(), 2u);
  // Calling rfind with position 0 tries only the start of the text, so the result is 0 exactly
  // when the note begins with this sentence.
  EXPECT_EQ(answer["restart_note"].get<std::string>().rfind(
                fmt::format("onec mounts its configurations only at start; it is running (pid {})", onec), 0),
            0u);

  // A server that reads nothing at start, and rowline not running at all or
  // recorded with a pid that is gone.
  start_recorded("syntax", Json::object());
  // The syntax process is alive and recorded, so the empty answer comes from the kind of server
  // and not from a dead pid.
  EXPECT_EQ(restart_note(runtime(), "syntax", {}), Json::object());
  // No pid file has been written for rowline in this test so far, which is the "not running at
  // all" case.
  EXPECT_EQ(restart_note(runtime(), "rowline", {"a"}), Json::object());
  const proc::Pid gone = proc::spawn_detached({"true"}, {.log_file = temp.path() / "true.log"});
  // The pid may be recorded only after the process has ended. Without the wait the advice could
  // still find it alive and the test would fail now and then.
  ASSERT_TRUE(test_support::eventually([&] { return !proc::pid_alive(gone); }));
  write_file(service::pid_file(etc(), "rowline"), std::to_string(gone));
  EXPECT_EQ(restart_note(runtime(), "rowline", {"a"}), Json::object());
  EXPECT_EQ(rowline_credentials_note(runtime(), "a"), Json::object());
}

// With a credential command the reload key is expected even though the recorded print of a is the
// current one. Without it, a differing print and a missing one give the same restart reason, a
// record without credentials gives the "may still be using" reason, and a matching print or an
// unserved profile gives an empty object.
TEST_F(RestartAdviceTest, CredentialsNoteSpeaksOnlyForAServedProfileThatLags) {
  const std::string current = print("u", "pw-a");
  const struct {
    const char* label;
    Json fields;
    std::string profile;
    std::string key;  // empty: no keys at all
    std::string reason;
  } cases[] = {
      {"credential command", {{"secrets_command", true}, {"credentials", {{"a", current}}}}, "a",
       "rowline_reload_required", ""},
      {"changed", {{"credentials", {{"a", print("u", "old")}}}}, "a", "rowline_restart_required",
       "and they are not the ones stored now"},
      {"new to it", {{"credentials", Json::object()}}, "a", "rowline_restart_required",
       "and they are not the ones stored now"},
      {"unknown", Json::object(), "a", "rowline_restart_required", "so it may still be using the previous ones"},
      {"current", {{"credentials", {{"a", current}}}}, "a", "", ""},
      {"not served", {{"credentials", Json::object()}}, "zzz", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const proc::Pid pid = start_recorded("rowline", c.fields);
    const Json note = rowline_credentials_note(runtime(), c.profile);
    if (c.key.empty()) {
      EXPECT_EQ(note, Json::object());
      continue;
    }
    EXPECT_EQ(note[c.key], true);
    const std::string text = note["rowline_note"];
    // This text is compared whole, so its case leaves the reason empty. The restart text is
    // checked in two pieces, its start and its end, with the reason joined to the latter.
    if (c.key == "rowline_reload_required") {
      EXPECT_EQ(text, fmt::format("rowline (pid {}) still has the previous credentials of profile 'a'. Call its "
                                  "reload_config: it fetches the current ones from the tavrin (secrets-env) - no "
                                  "restart, no session lost.",
                                  pid));
      continue;
    }
    EXPECT_EQ(text.rfind(fmt::format("rowline (pid {}) serves profile 'a' with the credentials it was given at start, ", pid), 0), 0u);
    EXPECT_NE(text.find(c.reason + ". Its reload_config cannot deliver a password: restart it with "
                                   "stop_service('rowline') + start_service('rowline'). " +
                        session_warning(runtime(), "rowline")),
              std::string::npos);
    // The stored passwords both begin with pw-, so this one search shows that neither got into the
    // note.
    EXPECT_EQ(text.find("pw-"), std::string::npos);
  }
}

}  // namespace
}  // namespace tavrin::stack
