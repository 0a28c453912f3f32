// The runners of the three platform programs against the test doubles built
// into the test tree: real processes, real logs, real state files.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_processes.h"
#include "scoped_env.h"
#include "temp_dir.h"

#include "core/errors.h"
#include "onec/designer.h"
#include "onec/ibcmd.h"
#include "onec/rac.h"
#include "proc/process.h"

namespace tavrin::onec {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::eventually;
using test_support::KillOnExit;
using test_support::read_file;
using test_support::running;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

const fs::path kRunFakes = TAVRIN_FAKES_DIR;

PlatformInstall runs_fake_build() {
  return PlatformInstall{.version = "8.3.27.1688",
                         .bin_dir = kRunFakes,
                         .thick = kRunFakes / "1cv8",
                         .ibcmd = kRunFakes / "ibcmd",
                         .rac = kRunFakes / "rac"};
}

class OnecRunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("HOME", (temp.path() / "home").string());
    base = temp.path() / "Bases" / "Торговля копия";
    const auto created = run_createinfobase(runs_fake_build(), file_conn_string(base.string()), logs / "create.log");
    ASSERT_EQ(created.success, true) << created.log;
  }

  Json profile(const std::string& user = "", const std::string& password = "") const {
    Json record{{"kind", "file"}, {"file", base.string()}};
    if (!user.empty()) record["ib_user"] = user;
    if (!password.empty()) record["ib_password"] = password;
    return record;
  }

  TempDir temp;
  ScopedEnv env;
  fs::path base;
  fs::path logs = temp.path() / "logs";
};

TEST_F(OnecRunsTest, DesignerBatchSucceedsAndReadsItsLog) {
  const auto result = run_designer(runs_fake_build(), profile(), {"/CheckConfig", "-ConfigLogIntegrity"}, logs / "check.log",
                                   {.artifact = "nothing"});
  EXPECT_EQ(result.success, true);
  EXPECT_EQ(result.returncode, 0);
  EXPECT_EQ(result.log, "Ошибок не обнаружено");
  EXPECT_EQ(result.to_mapping()["artifact"], "nothing");
  EXPECT_FALSE(result.to_mapping().contains("error"));
  EXPECT_TRUE(read_file(logs / "check.log").starts_with("\xEF\xBB\xBF"));
  // The directory with a blank travels as one argument; the display quotes it.
  EXPECT_NE(result.command.find("/F \"" + base.string() + "\""), std::string::npos);
}

TEST_F(OnecRunsTest, FailuresCarryTheLogOrSayItIsEmpty) {
  write_file(base / "fake-silent", "");
  const fs::path silent_log = logs / "silent.log";
  const auto silent = run_designer(runs_fake_build(), profile(), {"/DumpIB", (temp.path() / "a.dt").string()}, silent_log);
  EXPECT_EQ(silent.success, false);
  EXPECT_EQ(silent.returncode, 1);
  ASSERT_TRUE(silent.error);
  EXPECT_TRUE(silent.error->starts_with("1cv8 exited with code 1: and wrote nothing to its /Out log (" +
                                        silent_log.string() + ") — the batch was most likely rejected"))
      << *silent.error;
  fs::remove(base / "fake-silent");

  write_file(base / "fake-fail", "locked\n");
  write_file(base / "fake-cp1251", "");
  const auto locked = run_designer(runs_fake_build(), profile(), {"/CheckConfig"}, logs / "locked.log");
  EXPECT_EQ(locked.success, false);
  EXPECT_NE(locked.log.find("монопольный доступ"), std::string::npos) << locked.log;
  EXPECT_EQ(*locked.error, "1cv8 exited with code 1: " + locked.log.substr(locked.log.rfind('\n') + 1));
}

TEST_F(OnecRunsTest, AuthenticationKeysReachThePlatform) {
  Json state = Json::parse(read_file(base / "1Cv8.1CD"));
  state["users"] = Json::array({Json{{"name", "Администратор"}, {"password", "p w"}}});
  write_file(base / "1Cv8.1CD", state.dump());

  const auto wrong = run_designer(runs_fake_build(), profile("Администратор"), {"/CheckConfig"}, logs / "a.log");
  EXPECT_EQ(wrong.success, false);
  EXPECT_NE(wrong.log.find("не идентифицирован"), std::string::npos);
  const auto right = run_designer(runs_fake_build(), profile("администратор", "p w"), {"/CheckConfig"}, logs / "b.log");
  EXPECT_EQ(right.success, true) << right.log;
  EXPECT_NE(right.command.find("/P***"), std::string::npos);
  EXPECT_EQ(right.command.find("p w"), std::string::npos);
}

TEST_F(OnecRunsTest, TimeoutKillsTheStartedProcess) {
  write_file(base / "fake-hang", "");
  try {
    run_designer(runs_fake_build(), profile(), {"/CheckConfig"}, logs / "hang.log", {.timeout = std::chrono::seconds(1)});
    ADD_FAILURE() << "no timeout";
  } catch (const OneCError& error) {
    EXPECT_TRUE(std::string(error.what())
                    .starts_with("command timed out after 1s; killed together with every process it had started: "
                                 "1cv8 (pid "))
        << error.what();
  }
  const auto left = proc::run({"pgrep", "-f", base.string()});
  EXPECT_EQ(left["returncode"], 1) << left.dump();  // nothing of it is left running
}

TEST_F(OnecRunsTest, TimeoutKillsWhatTheProgramStartedAndNamesIt) {
  // The processor starts a shell that turns into a long sleep, and 1cv8 waits for it.
  const fs::path child_pid = temp.path() / "child.pid";
  write_file(temp.path() / "hang.epf", "run echo $$ > '" + child_pid.string() + "'; exec sleep 300\n");
  KillOnExit guard;
  std::string message;
  try {
    run_enterprise(runs_fake_build(), profile(), temp.path() / "hang.epf", "", std::nullopt, {.timeout = std::chrono::seconds(3)});
    ADD_FAILURE() << "no timeout";
  } catch (const OneCError& error) {
    message = error.what();
  }
  const std::string written = read_file(child_pid);
  ASSERT_FALSE(written.empty()) << "the child did not start in time; " << message;
  const long long child = std::stoll(written);
  guard.process(child);

  EXPECT_TRUE(message.starts_with("command timed out after 3s; killed together with every process it had started: "))
      << message;
  EXPECT_NE(message.find("1cv8 (pid "), std::string::npos) << message;
  EXPECT_NE(message.find("sleep (pid " + std::to_string(child) + ")"), std::string::npos) << message;
  EXPECT_TRUE(eventually([&] { return !running(child); }));
  const auto left = proc::run({"pgrep", "-f", base.string()});
  EXPECT_EQ(left["returncode"], 1) << left.dump();
}

TEST_F(OnecRunsTest, MissingExecutableAndDryRunThatCreatesNothing) {
  auto platform = runs_fake_build();
  platform.thick = temp.path() / "no" / "1cv8";
  try {
    run_designer(platform, profile(), {"/CheckConfig"}, logs / "x.log");
    ADD_FAILURE();
  } catch (const OneCError& error) {
    EXPECT_EQ(std::string(error.what()), "1C binary not found: " + platform.thick->string());
  }
  const fs::path target = temp.path() / "new base";
  const auto dry = run_createinfobase(runs_fake_build(), file_conn_string(target.string()), temp.path() / "dry" / "c.log",
                                      std::nullopt, {.execute = false});
  EXPECT_FALSE(dry.executed);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(temp.path() / "dry"));
}

TEST_F(OnecRunsTest, EnterpriseRunsAProcessorScript) {
  const fs::path report = temp.path() / "report.txt";
  write_file(temp.path() / "run.epf", "report " + report.string() + " параметр={C}\nexit 3\n");
  const auto result = run_enterprise(runs_fake_build(), profile(), temp.path() / "run.epf", "abc");
  EXPECT_EQ(result.returncode, 3);
  EXPECT_NE(read_file(report).find("параметр=abc"), std::string::npos);
}

TEST(IbcmdRuns, CreateDumpAndFailure) {
  TempDir temp;
  ScopedEnv env;
  env.set("FAKE_IBCMD_DBMS_ROOT", (temp.path() / "dbms").string());
  const Json profile{{"kind", "server"}, {"dbms", "postgres"}, {"db_host", "db01"}, {"db_user", "postgres"},
                     {"db_password", "pg"}, {"db_name", "trade"}, {"ref", "trade"}};
  const fs::path ibcmd = kRunFakes / "ibcmd";
  proc::Argv create{"infobase", "create"};
  for (auto& flag : dbms_args(profile, {.data_dir = (temp.path() / "data").string()})) create.push_back(flag);
  create.push_back("--create-database");
  const auto created = run_ibcmd(ibcmd, create, {.out_log = temp.path() / "logs" / "create.log"});
  ASSERT_EQ(created.success, true) << created.log;

  proc::Argv dump{"infobase", "dump"};
  for (auto& flag : dbms_args(profile, {.user_flag = "--database-user", .with_name = false})) dump.push_back(flag);
  dump.push_back((temp.path() / "trade.dt").string());
  const auto dumped = run_ibcmd(ibcmd, dump, {.artifact = (temp.path() / "trade.dt").string()});
  EXPECT_EQ(dumped.success, true) << dumped.log;
  EXPECT_TRUE(fs::exists(temp.path() / "trade.dt"));
  EXPECT_NE(dumped.command.find("--database-password=***"), std::string::npos);

  Json wrong = profile;
  wrong["db_name"] = "missing";
  proc::Argv failing{"infobase", "dump"};
  for (auto& flag : dbms_args(wrong, {.user_flag = "--database-user", .with_name = false})) failing.push_back(flag);
  failing.push_back((temp.path() / "x.dt").string());
  const auto failed = run_ibcmd(ibcmd, failing);
  EXPECT_EQ(failed.success, false);
  ASSERT_TRUE(failed.error);
  EXPECT_TRUE(failed.error->starts_with("ibcmd exited with code 1: ")) << *failed.error;

  write_file(temp.path() / "dbms" / "fake-hang", "");
  try {
    run_ibcmd(ibcmd, dump, {.timeout = std::chrono::milliseconds(500)});
    ADD_FAILURE();
  } catch (const OneCError& error) {
    EXPECT_TRUE(std::string(error.what())
                    .starts_with("ibcmd timed out after 0.5s; killed together with every process it had started: "
                                 "ibcmd (pid "))
        << error.what();
  }
}

TEST(RacRuns, FindInfobaseAcrossClustersAndDenyJobs) {
  TempDir temp;
  ScopedEnv env;
  const fs::path state = temp.path() / "rac.json";
  env.set("FAKE_RAC_STATE", state.string());
  write_file(state, R"({"clusters": [
    {"cluster": "c-1", "name": "first", "admins": [{"name": "admin", "pwd": "other"}],
     "infobases": [{"infobase": "i-hidden", "name": "trade"}]},
    {"cluster": "c-2", "name": "second", "infobases": [{"infobase": "i-0", "name": "hr"},
                                                       {"infobase": "i-2", "name": "TRADE"}]}]})");
  const fs::path rac = kRunFakes / "rac";
  // The first cluster refuses these credentials; its listing is skipped, not fatal.
  const auto [cluster, infobase] = find_infobase(rac, "trade", {.cluster_user = "admin", .cluster_pwd = "x"});
  EXPECT_EQ(cluster, "c-2");
  EXPECT_EQ(infobase, "i-2");

  try {
    find_infobase(rac, "nowhere");
    ADD_FAILURE();
  } catch (const OneCError& error) {
    EXPECT_STREQ(error.what(),
                 "infobase 'nowhere' not found in any cluster on localhost:1545 — check the name and that ras is running");
  }

  // rac quotes a name holding a blank and doubles the quotes inside it.
  const std::string other_state = read_file(state);
  write_file(state, R"({"clusters": [{"cluster": "c-3", "name": "third", "infobases": [
    {"infobase": "i-3", "name": "Склад \"Юг\" 2"}]}]})");
  EXPECT_EQ(find_infobase(rac, "склад \"юг\" 2"), std::make_pair(std::string("c-3"), std::string("i-3")));
  write_file(state, other_state);

  const auto denied = run_rac(rac, deny_scheduled_jobs_args(cluster, infobase));
  EXPECT_EQ(denied.success, true) << denied.log;
  EXPECT_NE(read_file(state).find("\"scheduled_jobs_deny\": \"on\""), std::string::npos) << read_file(state);

  write_file(state, R"({"down": true, "clusters": []})");
  try {
    find_infobase(rac, "trade");
    ADD_FAILURE();
  } catch (const OneCError& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("rac cluster list failed: Ошибка соединения")) << error.what();
  }
}

}  // namespace
}  // namespace tavrin::onec
