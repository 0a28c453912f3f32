// The publish gate's reading of the audit log: the newest ext_verify entry of
// the same identity, task and extension decides, matched by the digest of
// those values where the entry has one, and a pass holds only for the
// sources whose digest it recorded.
#include <gtest/gtest.h>

#include "tools/deploy/family.h"

namespace tavrin::tools {
namespace {

const GateKey kGateKey{.identity = "default", .task_id = "t1", .extension = "Ext1", .gate = "gate-t1-ext1",
                   .sources = "sources-now"};

Value verify_entry(const char* status, Value execute, const char* gate = "gate-t1-ext1",
                   const char* sources = "sources-now", const char* extension = "Ext1") {
  Value args = {{"identity", "default"}, {"task_id", "t1"}, {"profile", "buh"}, {"extension", extension},
                {"platform", "8.3.27.1688"}, {"mode", "scratch-copy"}};
  if (!execute.is_null()) args["execute"] = execute;
  Value entry = {{"ts", "2026-01-31T09:15:02+00:00"}, {"tool", "ext_verify"}, {"status", status}, {"args", args}};
  if (gate) entry["digests"] = {{"gate", gate}, {"sources", sources}};
  return entry;
}

// An entry written before digests were recorded: matched by its texts.
Value old_entry(const char* status, const char* extension = "Ext1", const char* task = "t1",
                const char* identity = "default") {
  Value entry = verify_entry(status, true, nullptr, nullptr, extension);
  entry["args"]["task_id"] = task;
  entry["args"]["identity"] = identity;
  return entry;
}

TEST(DeployVerificationTest, TheNewestMatchingEntryDecides) {
  using State = VerificationState;
  struct Case {
    const char* label;
    std::vector<Value> entries;  // oldest first
    State state;
  };
  const Value other_tool = {{"tool", "ext_sync"}, {"status", "ok"},
                            {"args", {{"identity", "default"}, {"task_id", "t1"}, {"extension", "Ext1"}}}};
  // The production guard records under the tool's name, with no task.
  const Value guard = {{"tool", "ext_verify"}, {"status", "refused"},
                       {"args", {{"profile", "buh"}, {"production", true}, {"confirm_production", false}}}};
  const Case cases[] = {
      {"no entries", {}, State::none},
      {"an executed pass", {verify_entry("ok", true)}, State::passed},
      {"a pass recorded without execute", {verify_entry("ok", nullptr)}, State::passed},
      {"a failed check", {verify_entry("error", true)}, State::failed},
      {"a failed load (no execute)", {verify_entry("error", nullptr)}, State::failed},
      {"a dry run withdraws an earlier pass", {verify_entry("ok", true), verify_entry("ok", false)}, State::failed},
      {"a failure withdraws an earlier pass", {verify_entry("ok", true), verify_entry("error", true)}, State::failed},
      {"a pass after a failure", {verify_entry("error", true), verify_entry("ok", true)}, State::passed},
      {"a pass of other sources", {verify_entry("ok", true, "gate-t1-ext1", "sources-then")}, State::sources_changed},
      {"another key's entry does not count", {verify_entry("ok", true), verify_entry("error", true, "gate-other")},
       State::passed},
      {"another key's pass does not count", {verify_entry("ok", true, "gate-other")}, State::none},
      // The audit log masks a stored password inside a name: the masked
      // text of another name reads like this one, its digest does not.
      {"the same text under another digest", {verify_entry("ok", true, "gate-masked", "sources-now", "Ext1")},
       State::none},
      {"an old pass without digests", {old_entry("ok")}, State::no_digest},
      {"an old failure without digests", {old_entry("ok"), old_entry("error")}, State::failed},
      {"an old pass of another task", {old_entry("ok", "Ext1", "t2")}, State::none},
      {"an old pass of another identity", {old_entry("ok", "Ext1", "t1", "agent-b")}, State::none},
      {"an old pass of another extension", {old_entry("ok", "Ext2")}, State::none},
      {"other tools and guard records are passed over", {verify_entry("ok", true), other_tool, guard}, State::passed},
      {"damaged entries are passed over",
       {verify_entry("ok", true), Value("line"), {{"tool", "ext_verify"}}, {{"tool", "ext_verify"}, {"args", 1}}},
       State::passed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto found = find_verification(c.entries, kGateKey);
    EXPECT_EQ(found.state, c.state);
    if (c.state != State::none) {
      EXPECT_EQ(found.at, "2026-01-31T09:15:02+00:00");
    }
  }
}

}  // namespace
}  // namespace tavrin::tools
