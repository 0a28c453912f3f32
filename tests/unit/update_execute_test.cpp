// An update killed right after it set the old tree aside leaves no
// servers/<name>: every entry point must find that and bring the tree back
// (or say it will), never advise or run a first install over it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fresh_runtime.h"
#include "temp_dir.h"

#include "core/paths.h"
#include "install/server_swap.h"
#include "operations/server_setup.h"
#include "operations/updater.h"

namespace tavrin::operations {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

class InterruptedUpdate : public test_support::FreshRuntimeTest {
 protected:
  fs::path server() const { return runtime().layout.server_dir("onec"); }
  fs::path previous() const { return runtime().layout.previous_dir() / "onec"; }
  // What a kill right after the set-aside leaves.
  void kill_after_set_aside() const {
    write_file(previous() / "server.py", "old code");
    write_file(previous() / ".env", "ONEC_KEPT=1\n");
    install::write_journal({.server_dir = server(), .previous = previous(), .phase = install::PHASE_SET_ASIDE});
  }
  void expect_old_tree_back() const {
    EXPECT_EQ(read_file(server() / "server.py"), "old code");
    EXPECT_EQ(read_file(server() / ".env"), "ONEC_KEPT=1\n");
    EXPECT_FALSE(fs::exists(install::journal_file(previous())));
  }
};

TEST_F(InterruptedUpdate, TheDryRunSaysTheUndoComesFirstAndTouchesNothing) {
  kill_after_set_aside();
  EXPECT_EQ(installed_servers(runtime()), std::vector<std::string>{"onec"});
  const auto plan = update_plan(runtime(), {.name = "onec"});
  EXPECT_FALSE(plan.contains("error")) << plan.dump(2);
  ASSERT_FALSE(plan["steps"].empty()) << plan.dump(2);
  EXPECT_EQ(plan["steps"][0]["detail"], "an interrupted update of onec will be undone first");
  EXPECT_FALSE(fs::exists(server()));
  EXPECT_TRUE(fs::exists(install::journal_file(previous())));
}

TEST_F(InterruptedUpdate, UpdatingEverythingUndoesItFirst) {
  kill_after_set_aside();
  const auto done = update_all(runtime(), {.name = "all"});
  ASSERT_EQ(done["servers"].size(), 1u) << done.dump(2);
  const auto& steps = done["servers"][0]["steps"];
  ASSERT_FALSE(steps.empty()) << done.dump(2);
  EXPECT_EQ(steps[0]["action"], "recover");
  EXPECT_EQ(steps[0]["status"], "ok") << steps.dump(2);
  EXPECT_TRUE(fs::exists(server() / "server.py"));
  EXPECT_FALSE(fs::exists(install::journal_file(previous())));
}

// An install of the name brings the old tree back and then, as for any
// installed server, refuses: it never builds a fresh tree that the next
// update would then swap out, deleting the real one.
TEST_F(InterruptedUpdate, AnInstallOfTheNameBringsTheOldTreeBackAndLeavesIt) {
  kill_after_set_aside();
  write_file(temp.path() / "fresh" / "server.py", "fresh code");
  const auto answer =
      install_mcp_server(runtime(), {.name = "onec", .source_path = path_to_utf8(temp.path() / "fresh"), .execute = true});
  ASSERT_TRUE(answer.contains("recovered")) << answer.dump(2);
  EXPECT_EQ(answer["recovered"][0]["status"], "ok") << answer.dump(2);
  expect_old_tree_back();
}

TEST_F(InterruptedUpdate, AJournalWithoutItsTreeIsNamedWithWhatToDo) {
  write_file(server() / "server.py", "the only tree");
  install::write_journal({.server_dir = server(), .previous = previous(), .phase = install::PHASE_BUILDING});
  const auto steps = finish_interrupted_update(runtime(), "onec");
  ASSERT_EQ(steps.size(), 1u) << steps.dump(2);
  EXPECT_EQ(steps[0]["status"], "error");
  EXPECT_NE(steps[0]["detail"].get<std::string>().find(path_to_utf8(install::journal_file(previous()))),
            std::string::npos)
      << steps.dump(2);
  EXPECT_EQ(read_file(server() / "server.py"), "the only tree");
}

}  // namespace
}  // namespace tavrin::operations
