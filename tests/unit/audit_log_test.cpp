/*
 * Checks how audit records are formatted, masked, written to a file and read back. The first two
 * tests call the formatting functions with a fixed time; the others share a fixture whose log
 * writes below a temporary directory and asks a callback for the secret values to hide. A record
 * goes in through record, and the tests then look at the raw text of the file, where masking has
 * to hold, or at the parsed entries from tail, where structure has to hold. The last two tests
 * open a CallRecord, which holds back the records made under it on its own thread until its scope
 * ends.
 */
#include "secrets/audit_log.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::TempDir;

using test_support::read_file;

// The cast is needed because the system clock's tick may be coarser than a nanosecond. It
// truncates, so with 100 ns ticks 999 ns arrives as 900 ns.
std::chrono::system_clock::time_point at(std::chrono::sys_days day, std::chrono::nanoseconds since_midnight) {
  return std::chrono::system_clock::time_point(day) + std::chrono::duration_cast<std::chrono::system_clock::duration>(since_midnight);
}

TEST(AuditLogTest, TimeStampIsUtcWithMicrosecondsUnlessThereAreNone) {
  using namespace std::chrono;
  const auto day = sys_days{2026y / January / 31};
  const auto nine_fifteen = hours(9) + minutes(15) + seconds(2);
  EXPECT_EQ(audit_timestamp(at(day, nine_fifteen + microseconds(123456))), "2026-01-31T09:15:02.123456+00:00");
  // The fraction is padded to six digits: 100 microseconds must read .000100, since .100 would
  // mean a tenth of a second.
  EXPECT_EQ(audit_timestamp(at(day, nine_fifteen + microseconds(100))), "2026-01-31T09:15:02.000100+00:00");
  EXPECT_EQ(audit_timestamp(at(day, nine_fifteen)), "2026-01-31T09:15:02+00:00");
  // Anything below a microsecond counts as no fraction: 999 ns truncates to 0 microseconds, so
  // neither .000000 nor a rounded .000001 may appear.
  EXPECT_EQ(audit_timestamp(at(day, nine_fifteen + nanoseconds(999))), "2026-01-31T09:15:02+00:00");
}

TEST(AuditLogTest, EntryLineHasItsKeysInOrderRedactedArgsAndNonAsciiAsItIs) {
  using namespace std::chrono;
  const auto when = at(sys_days{2026y / January / 31}, hours(9) + minutes(15) + seconds(2) + microseconds(5));
  // ib_password sits at the top level and token inside an object inside an array, so redaction by
  // key name has to walk the whole tree. The number, the boolean and the empty containers must
  // pass through unchanged.
  const Json args = Json::parse(R"({"name": "тундрик", "ib_password": "", "steps": [{"token": "t"}, 1.5, true],
                                    "empty": {}, "none": [], "quote": "a\"b\\c\n"})");
  EXPECT_EQ(audit_json(audit_entry(when, "set_profile", args, "ok", "")),
            R"({"ts": "2026-01-31T09:15:02.000005+00:00", "tool": "set_profile", "status": "ok", )"
            R"("args": {"name": "тундрик", "ib_password": "***", "steps": [{"token": "***"}, 1.5, true], )"
            R"("empty": {}, "none": [], "quote": "a\"b\\c\n"}})");
  // Null args become an empty object, so a reader finds an object under args in either case. The
  // detail key comes last, after args.
  EXPECT_EQ(audit_json(audit_entry(when, "secrets_env", nullptr, "refused", "нет профиля")),
            R"({"ts": "2026-01-31T09:15:02.000005+00:00", "tool": "secrets_env", "status": "refused", )"
            R"("args": {}, "detail": "нет профиля"})");
}

// The order of the members matters, because they are initialized from top to bottom: path is built
// from temp, and log is built from path and a callback that reads secrets.
class AuditLogFileTest : public ::testing::Test {
 protected:
  TempDir temp;
  // The fixture does not create the logs directory, so the first record has to create it before it
  // can write the file.
  fs::path path = temp.path() / "logs" / "audit.log";
  // The first value contains the second: replacing s3cret first would leave "admin-" readable in
  // front of the mask. The third holds a quote and a backslash, so its form inside JSON differs
  // from the value itself.
  std::vector<std::string> secrets = {"admin-s3cret", "s3cret", "pa\"ss\\word"};
  // The callback returns the vector as it stands when it is called, so a test can add a secret
  // after the log has been built.
  AuditLog log{path, [this] { return secrets; }};
};

TEST_F(AuditLogFileTest, RecordAppendsOneMaskedLine) {
  // Two rules show here: db_password is replaced by *** because of its key, while the secret
  // inside command and inside the detail text is found by its value and becomes ***masked***.
  log.record("raw_shell", {{"command", "psql -W admin-s3cret"}, {"db_password", "s3cret"}}, "error",
             "Ошибка: s3cret");
  log.record("ext_publish", {{"note", "quoted pa\"ss\\word"}});

  const std::string text = read_file(path);
  const auto first_end = text.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  const std::string first = text.substr(0, first_end);
  // Only the end of the line is compared, because the ts value at its start comes from the running
  // clock.
  EXPECT_TRUE(first.ends_with(R"("tool": "raw_shell", "status": "error", "args": {"command": "psql -W ***masked***", )"
                              R"("db_password": "***"}, "detail": "Ошибка: ***masked***"})"))
      << first;
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  // JSON writes the quote in this secret as a backslash and a quote, so a search for the raw value
  // would find nothing even if it had leaked. The search is for the escaped spelling.
  EXPECT_EQ(text.find(R"(pa\"ss)"), std::string::npos) << "a secret escaped in JSON is masked too: " << text;
  EXPECT_TRUE(text.ends_with("\"args\": {\"note\": \"quoted ***masked***\"}}\n")) << text;
  // Two records give exactly two newlines, so no record is split over lines and the last one is
  // closed too.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

// A digest is compared by a later call: a short stored password inside its
// hex digits must not turn it into a mask. Anything that is no plain digest
// is left out rather than written unmasked.
TEST_F(AuditLogFileTest, DigestsAreWrittenUnmaskedAndOnlyAsDigests) {
  // This value occurs in gate as its third to sixth digit, so masking by value would turn the
  // digest into 00***masked***00 and so on, and a later comparison would fail.
  secrets.push_back("beef");
  const std::string gate = "00beef00112233445566778899aabbcc";
  // Two of the six survive: gate with 32 lower-case hex digits and sources with 64. Of the others,
  // short has 4 digits, text is 39 characters with spaces, and number is no string. Upper has a
  // well-formed value of 32 digits, so it is the capital letter in its key that rules it out.
  log.record("ext_verify", {{"extension", "Ext-beef"}}, "ok", "",
             {{"gate", gate},
              {"sources", std::string(64, 'a')},
              {"short", "beef"},
              {"text", "beef beef beef beef beef beef beef beef"},
              {"Upper", std::string(32, 'b')},
              {"number", 42}});
  // An empty digests object must leave no digests key in the entry, which is checked on entries[1]
  // below.
  log.record("ext_sync", {{"files", 1}}, "ok", "", Json::object());

  const auto entries = log.tail();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["args"]["extension"], "Ext-***masked***");
  EXPECT_EQ(entries[0]["digests"], (Json{{"gate", gate}, {"sources", std::string(64, 'a')}}));
  EXPECT_FALSE(entries[1].contains("digests"));
  const std::string text = read_file(path);
  EXPECT_EQ(text.find("beef beef"), std::string::npos) << text;
}

TEST_F(AuditLogFileTest, RecordNeverFailsItsCaller) {
  fs::create_directories(temp.path());
  // A plain file takes the name of the log's directory, so audit.log cannot be created under it
  // and the write has to fail. The failure must stay inside record.
  std::ofstream(temp.path() / "logs") << "a file where the directory should be";
  EXPECT_NO_THROW(log.record("set_profile", {{"name", "x"}}));

  const fs::path other = temp.path() / "other.log";
  // With the lookup of secrets failing, masking by value is not possible. The entry must still be
  // written, and ib_password is still hidden because its key alone is enough.
  AuditLog without_values(other, []() -> std::vector<std::string> { throw std::runtime_error("no store"); });
  without_values.record("set_profile", {{"ib_password", "pw-1234"}});
  EXPECT_NE(read_file(other).find(R"("args": {"ib_password": "***"})"), std::string::npos);
}

TEST_F(AuditLogFileTest, TailGivesTheLastEntriesOldestFirstSkippingDamagedLines) {
  EXPECT_TRUE(log.tail().empty());
  for (int i = 1; i <= 3; ++i) log.record("tool" + std::to_string(i));
  // Adds two damaged lines: a JSON object cut off in the middle, and valid JSON that is an array
  // instead of an object. Both end with a newline, so the records that follow start on lines of
  // their own.
  std::ofstream(path, std::ios::app) << "{\"tool\": \"half\n[1, 2]\n";
  for (int i = 4; i <= 5; ++i) log.record("tool" + std::to_string(i));

  const auto tools = [](const std::vector<Json>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.at("tool"));
    return names;
  };
  EXPECT_EQ(tools(log.tail()), (std::vector<std::string>{"tool1", "tool2", "tool3", "tool4", "tool5"}));
  // The limit counts lines before the damaged ones are dropped: the last three lines are [1, 2],
  // tool4 and tool5, so tail(3) gives two entries.
  EXPECT_EQ(tools(log.tail(3)), (std::vector<std::string>{"tool4", "tool5"}));
  EXPECT_EQ(tools(log.tail(1)), std::vector<std::string>{"tool5"});
  // The records were made with a tool name alone, so this shows the defaults: status ok, empty
  // args and no detail.
  const Json last = log.tail(1).at(0);
  EXPECT_EQ(last.at("status"), "ok");
  EXPECT_EQ(last.at("args"), Json::object());
  EXPECT_FALSE(last.contains("detail"));
}

// A call's records fold into one line: the production guard's confirmation,
// two platform runs and the tool's own record; a refusal; a call that broke
// after a run; a call that recorded nothing.
TEST_F(AuditLogFileTest, ACallWritesOneLineInOneShape) {
  // Returns just the entries that call added, by counting before and after. The limit of 1000 must
  // stay above the number of lines in the log, or the offset would be wrong. The CallRecord has to
  // end inside call, or its line is not in the file yet.
  const auto entries_of = [&](auto&& call) {
    const auto before = log.tail(1000).size();
    call();
    const auto all = log.tail(1000);
    return std::vector<Json>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  };

  const auto confirmed = entries_of([&] {
    AuditLog::CallRecord call(log, "load_extension");
    log.record("load_extension", {{"profile", "prod"}, {"production", true}, {"confirm_production", true}}, "ok",
               "executed on a production profile, confirmed");
    log.record("load_extension_load", {{"execute", true}, {"batch", {"LoadCfg"}}, {"password", "s3cret"}}, "ok");
    log.record("load_extension_update", {{"execute", true}}, "error", "exit 1: s3cret");
    log.record("load_extension", {{"profile", "prod"}, {"extension", "Ext"}}, "ok", "", {{"sources", std::string(64, 'a')}});
  });
  ASSERT_EQ(confirmed.size(), 1u);
  const Json& one = confirmed[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : one.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ts", "tool", "status", "args", "steps", "digests"}));
  EXPECT_EQ(one["tool"], "load_extension");
  EXPECT_EQ(one["status"], "error") << "a failed run fails the call's record";
  // The two records named load_extension are merged: profile and extension come from the later
  // one, then production and confirm_production are added from the earlier one. Json keeps its
  // keys in order and compares them in order, so the order is checked too. The arguments of the
  // two runs stay in their steps.
  EXPECT_EQ(one["args"], Json::parse(R"({"profile": "prod", "extension": "Ext", "production": true,
                                         "confirm_production": true})"));
  EXPECT_EQ(one["digests"]["sources"], std::string(64, 'a'));
  // Four records give three steps, because the tool's own last record becomes the head of the line
  // instead of a step.
  ASSERT_EQ(one["steps"].size(), 3u);
  EXPECT_EQ(one["steps"][0]["detail"], "executed on a production profile, confirmed");
  EXPECT_EQ(one["steps"][1]["op"], "load_extension_load");
  EXPECT_EQ(one["steps"][1]["args"]["password"], "***");
  EXPECT_EQ(one["steps"][2]["status"], "error");
  EXPECT_EQ(one["steps"][2]["detail"], "exit 1: ***masked***");

  const auto refused = entries_of([&] {
    AuditLog::CallRecord call(log, "server_restore_infobase");
    log.record("server_restore_infobase", {{"profile", "prod"}, {"production", true}}, "refused",
               "production profile, confirm_production not given");
  });
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["status"], "refused");
  EXPECT_EQ(refused[0]["detail"], "production profile, confirm_production not given");
  // A single record under the call's own name already is the whole line, so there is nothing to
  // list as steps.
  EXPECT_FALSE(refused[0].contains("steps"));

  const auto broke = entries_of([&] {
    AuditLog::CallRecord call(log, "clone_infobase");
    log.record("clone_infobase_dump", {{"execute", true}}, "ok");
    call.broke("clone_infobase failed: FileError: disk full");
  });
  ASSERT_EQ(broke.size(), 1u);
  EXPECT_EQ(broke[0]["tool"], "clone_infobase");
  // The only run was ok; the error status and the detail come from broke.
  EXPECT_EQ(broke[0]["status"], "error");
  EXPECT_EQ(broke[0]["args"], Json::parse(R"({"execute": true})")) << "headed by its first run";
  EXPECT_EQ(broke[0]["detail"], "clone_infobase failed: FileError: disk full");

  EXPECT_TRUE(entries_of([&] {
                AuditLog::CallRecord call(log, "check_config");
                call.broke("check_config failed: OneCError: no platform");
              }).empty())
      << "a call that never started a run leaves no trace";
}

// Only the thread serving the call folds into it: another thread's record
// (another call, a command) is its own line, written at once.
TEST_F(AuditLogFileTest, AnotherThreadsRecordIsNotPartOfTheCall) {
  {
    AuditLog::CallRecord call(log, "run_shell");
    // Joining at once means the other record is finished before the log is read, so the count of 1
    // does not depend on timing.
    std::thread([&] { log.record("stop_service", {{"name", "onec"}}); }).join();
    EXPECT_EQ(log.tail().size(), 1u);
    log.record("run_shell", {{"command", "ls"}});
    // Still 1, because the record of this thread is held until the CallRecord ends with the
    // enclosing block. That also explains the order below: stop_service first, then run_shell.
    EXPECT_EQ(log.tail().size(), 1u);
  }
  const auto entries = log.tail();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["tool"], "stop_service");
  EXPECT_EQ(entries[1]["tool"], "run_shell");
}

}  // namespace
}  // namespace tavrin
