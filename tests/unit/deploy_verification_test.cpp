// The publish gate's reading of the audit log: the newest ext_verify entry of
// the same identity, task and extension decides.
#include <gtest/gtest.h>

#include "tools/deploy/family.h"

namespace tavrin::tools {
namespace {

Value verify_entry(const char* status, Value execute, const char* extension = "Ext1", const char* task = "t1",
                   const char* identity = "default") {
  Value args = {{"identity", identity}, {"task_id", task}, {"profile", "buh"}, {"extension", extension},
                {"platform", "8.3.27.1688"}, {"mode", "scratch-copy"}};
  if (!execute.is_null()) args["execute"] = execute;
  return {{"ts", "2026-01-31T09:15:02+00:00"}, {"tool", "ext_verify"}, {"status", status}, {"args", args}};
}

TEST(DeployVerificationTest, TheNewestMatchingEntryDecides) {
  struct Case {
    const char* label;
    std::vector<Value> entries;  // oldest first
    bool passed;
  };
  const Value other_tool = {{"tool", "ext_sync"}, {"status", "ok"},
                            {"args", {{"identity", "default"}, {"task_id", "t1"}, {"extension", "Ext1"}}}};
  // The production guard records under the tool's name, with no task.
  const Value guard = {{"tool", "ext_verify"}, {"status", "refused"},
                       {"args", {{"profile", "buh"}, {"production", true}, {"confirm_production", false}}}};
  const Case cases[] = {
      {"no entries", {}, false},
      {"an executed pass", {verify_entry("ok", true)}, true},
      {"a pass recorded without execute", {verify_entry("ok", nullptr)}, true},
      {"a failed check", {verify_entry("error", true)}, false},
      {"a failed load (no execute)", {verify_entry("error", nullptr)}, false},
      {"a dry run withdraws an earlier pass", {verify_entry("ok", true), verify_entry("ok", false)}, false},
      {"a failure withdraws an earlier pass", {verify_entry("ok", true), verify_entry("error", true)}, false},
      {"a pass after a failure", {verify_entry("error", true), verify_entry("ok", true)}, true},
      {"another extension's entry does not count", {verify_entry("ok", true), verify_entry("error", true, "Ext2")},
       true},
      {"another extension's pass does not count", {verify_entry("ok", true, "Ext2")}, false},
      {"another task's pass does not count", {verify_entry("ok", true, "Ext1", "t2")}, false},
      {"another identity's pass does not count", {verify_entry("ok", true, "Ext1", "t1", "agent-b")}, false},
      {"other tools and guard records are passed over", {verify_entry("ok", true), other_tool, guard}, true},
      {"damaged entries are passed over", {verify_entry("ok", true), Value("line"), {{"tool", "ext_verify"}}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(verification_passed(c.entries, "default", "t1", "Ext1"), c.passed);
  }
}

}  // namespace
}  // namespace tavrin::tools
