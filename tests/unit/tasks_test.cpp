// The task store: what a restarted server still answers, what it fails,
// when tasks expire, and how many one owner may hold.
#include "mcp/tasks.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "temp_dir.h"

namespace tavrin::mcp {
namespace {

using namespace std::chrono_literals;
using test_support::TempDir;

TaskOptions kept_in(const TempDir& dir, std::size_t per_owner = 1000) {
  TaskOptions options;
  options.directory = dir.path() / "tasks";
  options.per_owner = per_owner;
  return options;
}

TEST(TaskStore, ARestartKeepsFinishedTasksForTheirOwnerAndFailsTheOnesThatRan) {
  TempDir dir;
  std::string done_id;
  std::string running_id;
  const Json answer = {{"content", Json::array({{{"type", "text"}, {"text", "status: ok"}}})}, {"resultType", "complete"}};
  {
    TaskStore store(kept_in(dir));
    store.load();
    auto done = store.create("local", "check_config", std::make_shared<CallControl>(), "");
    store.complete(*done, answer);
    done_id = done->id;
    running_id = store.create("token:ab", "dump_extension", std::make_shared<CallControl>(), "")->id;
  }
  TaskStore restarted(kept_in(dir));
  restarted.load();
  auto done = restarted.find(done_id, "local");
  ASSERT_TRUE(done);
  EXPECT_EQ(restarted.detailed(*done)["status"], "completed");
  EXPECT_EQ(restarted.detailed(*done)["result"], answer);
  // Another owner is told nothing of it, exactly as of an id never made.
  EXPECT_FALSE(restarted.find(done_id, "token:ab"));
  EXPECT_FALSE(restarted.find("0123456789abcdef0123456789abcdef", "local"));

  auto ran = restarted.find(running_id, "token:ab");
  ASSERT_TRUE(ran);
  const auto view = restarted.detailed(*ran);
  EXPECT_EQ(view["status"], "failed");
  EXPECT_EQ(view["error"]["code"], rpc::kInternalError);
  EXPECT_NE(view["error"]["message"].get<std::string>().find("still running when the server stopped"), std::string::npos);
  EXPECT_FALSE(view.contains("result"));
}

// Two servers on one stack root: what one runs, the other neither fails nor
// takes over; it reads it from its file, and sees it end there.
TEST(TaskStore, ATaskAnotherLiveServerRunsIsOnlyReadFromItsFile) {
  TempDir dir;
  auto first_options = kept_in(dir);
  first_options.server_instance = "first";
  TaskStore first(first_options);
  auto running = first.create("local", "check_config", std::make_shared<CallControl>(), "");

  auto second_options = kept_in(dir);
  second_options.server_instance = "second";
  bool first_alive = true;
  second_options.instance_alive = [&](const std::string& instance) { return instance == "first" && first_alive; };
  TaskStore second(second_options);
  second.load();
  auto seen = second.find(running->id, "local");
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->foreign);
  EXPECT_EQ(second.detailed(*seen)["status"], "working");
  EXPECT_FALSE(second.find(running->id, "token:ab"));

  first.complete(*running, {{"content", Json::array()}});
  EXPECT_EQ(second.detailed(*second.find(running->id, "local"))["status"], "completed");

  auto cut = first.create("local", "dump_extension", std::make_shared<CallControl>(), "");
  first_alive = false;
  EXPECT_EQ(second.detailed(*second.find(cut->id, "local"))["status"], "failed") << "its server is gone";
}

TEST(TaskStore, ATaskPastItsTimeToLiveIsGoneWithItsFile) {
  TempDir dir;
  auto options = kept_in(dir);
  options.ttl = 1ms;
  TaskStore store(options);
  auto task = store.create("local", "check_config", std::make_shared<CallControl>(), "");
  store.complete(*task, Json::object());
  const auto file = options.directory / (task->id + ".json");
  ASSERT_TRUE(std::filesystem::exists(file));
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(store.find(task->id, "local"));
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(TaskStore, AnOwnerHoldsABoundedNumberAndOldFinishedOnesMakeRoom) {
  TempDir dir;
  TaskStore store(kept_in(dir, 2));
  auto first = store.create("local", "a", std::make_shared<CallControl>(), "");
  auto second = store.create("local", "b", std::make_shared<CallControl>(), "");
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(store.create("local", "c", std::make_shared<CallControl>(), "")) << "both still run";
  EXPECT_TRUE(store.create("token:other", "c", std::make_shared<CallControl>(), "")) << "owners are counted apart";
  store.complete(*first, Json::object());
  auto third = store.create("local", "c", std::make_shared<CallControl>(), "");
  ASSERT_TRUE(third);
  EXPECT_FALSE(store.find(first->id, "local")) << "the oldest finished task made room";
  EXPECT_TRUE(store.find(second->id, "local"));
}

TEST(TaskStore, IdsAreLongRandomAndDistinct) {
  TaskStore store;
  std::set<std::string> ids;
  for (int i = 0; i < 200; ++i) {
    const auto id = store.create("local", "a", std::make_shared<CallControl>(), "")->id;
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 200u);
}

TEST(TaskStore, ARunningTaskWithOpenQuestionsIsInputRequired) {
  TaskStore store;
  auto control = std::make_shared<CallControl>();
  auto task = store.create("local", "confirm", control, "");
  std::thread asking([&] { control->ask({{"q1", {{"method", "elicitation/create"}}}}); });
  for (int i = 0; i < 500 && control->open_questions().empty(); ++i) std::this_thread::sleep_for(1ms);
  const auto view = store.detailed(*task);
  EXPECT_EQ(view["status"], "input_required");
  EXPECT_TRUE(view["inputRequests"].contains("q1"));
  control->answer({{"q1", {{"action", "accept"}}}});
  asking.join();
  EXPECT_EQ(store.detailed(*task)["status"], "working");
}

TEST(TaskStore, TimesAreUtcWithMilliseconds) {
  TaskStore store;
  Task task;
  task.id = "0123456789abcdef0123456789abcdef";
  task.created = std::chrono::system_clock::time_point(std::chrono::milliseconds(86'400'000LL * 365 + 1'234));
  task.updated = task.created;
  const auto view = store.detailed(task);
  EXPECT_EQ(view["createdAt"], "1971-01-01T00:00:01.234Z");
  EXPECT_EQ(view["lastUpdatedAt"], view["createdAt"]);
}

TEST(TaskOwner, LoopbackIsTheHostsOwnScopeAndATokenOnlyItsDigest) {
  EXPECT_EQ(task_owner(true, "Bearer anything"), kLocalOwner);
  const auto owner = task_owner(false, "Bearer secret-token");
  EXPECT_NE(owner, task_owner(false, "Bearer other-token"));
  EXPECT_EQ(owner.find("secret-token"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::mcp
