// The designer step against the 1cv8 double: one run, the audit record it
// leaves, and the answer built around it.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fresh_runtime.h"
#include "temp_dir.h"

#include "core/errors.h"
#include "tools/designer_step.h"

namespace tavrin::tools {
namespace {

namespace fs = std::filesystem;
using test_support::write_file;

const fs::path kStepFakes = TAVRIN_FAKES_DIR;

onec::PlatformInstall step_fake_build() {
  return onec::PlatformInstall{
      .version = "8.3.27.1688", .bin_dir = kStepFakes, .thick = kStepFakes / "1cv8", .ibcmd = std::nullopt, .rac = std::nullopt};
}

class DesignerStepTest : public test_support::FreshRuntimeTest {
 protected:
  void SetUp() override {
    FreshRuntimeTest::SetUp();
    base = temp.path() / "base";
    fs::create_directories(base);
    write_file(base / "1Cv8.1CD", R"({"format": "fake-1cv8-infobase"})");
  }

  Resolved resolved(ProfileRecord profile) const { return Resolved{runtime(), std::move(profile), step_fake_build()}; }
  ProfileRecord file_profile() const { return {{"kind", "file"}, {"file", base.string()}}; }

  fs::path base;
  const DesignerStep step{.op = "check_config", .batch = {"/CheckConfig", "-ConfigLogIntegrity"}};
};

TEST_F(DesignerStepTest, EveryRunIsRecordedWithItsOutcome) {
  struct Case {
    const char* label;
    bool execute;
    bool failing;
    const char* status;
    const char* detail;  // none when null
  };
  for (const Case& c : {Case{"dry run", false, false, "ok", "dry-run"}, Case{"success", true, false, "ok", nullptr},
                        Case{"failure", true, true, "error", nullptr}}) {
    SCOPED_TRACE(c.label);
    if (c.failing) write_file(base / "fake-fail", "locked\n");
    const auto result = run_step(resolved(file_profile()), step, c.execute);
    EXPECT_EQ(result.executed, c.execute);
    EXPECT_EQ(result.success.has_value() && !*result.success, c.failing);

    const auto entries = runtime().audit.tail(1);
    ASSERT_EQ(entries.size(), 1u);
    const auto& entry = entries.front();
    EXPECT_EQ(entry["tool"], "check_config");
    EXPECT_EQ(entry["status"], c.status);
    EXPECT_EQ(entry["args"], (Value{{"execute", c.execute},
                                    {"platform", "8.3.27.1688"},
                                    {"batch", {"/CheckConfig", "-ConfigLogIntegrity"}}}));
    EXPECT_EQ(entry.contains("detail"), c.detail != nullptr);
    if (c.detail) {
      EXPECT_EQ(entry["detail"], c.detail);
    }
  }
}

TEST_F(DesignerStepTest, ARunThatCannotStartRaisesAndLeavesNoRecord) {
  EXPECT_THROW(run_step(resolved({{"kind", "file"}}), step, false), OneCError);
  EXPECT_TRUE(runtime().audit.tail().empty());
}

TEST_F(DesignerStepTest, TheAnswerNamesProfileAndBuildThenOwnKeysThenTheRunThenTheGuard) {
  const auto run = resolved(file_profile());
  const auto result = run_step(run, step, false);
  const Value answer = step_answer(run, "Торговля", {{"dest", "/tmp/x.dt"}}, result,
                                   {{"production", true}, {"confirm_production_required", true}});
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "profile", "platform", "dest", "executed", "command", "dry_run",
                                            "production", "confirm_production_required"}));
  EXPECT_EQ(answer["profile"], "Торговля");
  EXPECT_EQ(answer["platform"], "8.3.27.1688");
}

}  // namespace
}  // namespace tavrin::tools
