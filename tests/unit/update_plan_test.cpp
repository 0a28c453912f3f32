// The update's plan for an installed server, without a bundle: the new code
// comes from the registry's repository, as an install's would.
#include <gtest/gtest.h>

#include "fresh_runtime.h"
#include "temp_dir.h"

#include "operations/updater.h"
#include "stack/registry.h"

namespace tavrin::operations {
namespace {

using UpdatePlanWithoutBundle = test_support::FreshRuntimeTest;

TEST_F(UpdatePlanWithoutBundle, FetchesFromTheRegistrysRepository) {
  for (const auto& server : stack::KNOWN) {
    test_support::write_file(runtime().layout.server_dir(server.name) / "server.py", "old code");
    const auto plan = update_plan(runtime(), {.name = server.name});
    ASSERT_FALSE(plan.contains("error")) << plan.dump(2);
    bool fetched = false;
    for (const auto& step : plan["steps"])
      if (step["action"] == "fetch") {
        fetched = true;
        EXPECT_EQ(step["source"], "git") << server.name;
        EXPECT_EQ(step["from"], server.repo) << server.name;
      }
    EXPECT_TRUE(fetched) << plan.dump(2);
  }
}

}  // namespace
}  // namespace tavrin::operations
