// The update's plan for an installed server, without a bundle: the new code
// comes from the registry's repository, as an install's would.
#include <gtest/gtest.h>

#include "fresh_runtime.h"
#include "temp_dir.h"

#include "stack/registry.h"
#include "tools/update/updater.h"

namespace tavrin::tools {
namespace {

using UpdatePlanWithoutBundle = test_support::FreshRuntimeTest;

TEST_F(UpdatePlanWithoutBundle, FetchesFromTheRegistrysRepository) {
  for (const auto& spec : stack::KNOWN) {
    test_support::write_file(runtime().layout.server_dir(spec.name) / "server.py", "old code");
    const auto plan = update_plan(runtime(), {.name = spec.name});
    ASSERT_FALSE(plan.contains("error")) << plan.dump(2);
    bool fetched = false;
    for (const auto& step : plan["steps"])
      if (step["action"] == "fetch") {
        fetched = true;
        EXPECT_EQ(step["source"], "git") << spec.name;
        EXPECT_EQ(step["from"], spec.repo) << spec.name;
      }
    EXPECT_TRUE(fetched) << plan.dump(2);
  }
}

}  // namespace
}  // namespace tavrin::tools
