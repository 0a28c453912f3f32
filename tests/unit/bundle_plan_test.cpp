/*
 * Checks which steps an install is planned to take, in which order and with which explanations.
 * Each test hands bundle_plan an install profile, its options and a fetch callback that returns a
 * fixed manifest, so nothing is downloaded; the plan comes back as JSON and its steps are compared
 * by name.
 */
#include <gtest/gtest.h>

#include "fresh_runtime.h"
#include "operations/installer.h"

namespace tavrin::operations {
namespace {

class BundlePlanTest : public test_support::FreshRuntimeTest {};

// Joins component and action of each step, such as onec.install, so one comparison of lists checks
// both the steps and their order.
std::vector<std::string> step_names(const Value& plan) {
  std::vector<std::string> names;
  for (const auto& step : plan["steps"])
    names.push_back(step["component"].get<std::string>() + "." + step["action"].get<std::string>());
  return names;
}

TEST_F(BundlePlanTest, LiteWithAManifestStagesNoModelAndListsTheServersThenTheProgram) {
  // The manifest does offer a model, so the missing models step shows that lite needs none, not
  // that none was available.
  const auto fetch = [](const std::string&) {
    return std::string(R"({"schema": 1, "models": {"e5-large": {"url": "m/e5-large.tar.gz", "sha256": "aa"}}})");
  };
  const Value plan = bundle_plan(runtime(), *install::install_profile("lite"),
                                 {.profile = "lite", .base_url = "https://releases.example/", .start = true}, fetch);
  EXPECT_EQ(plan["components"], Value({"onec", "rowline", "connector"}));
  // The two servers go through install, configure, register and start. The connector has no
  // configure or register step, and tavrin has no install step. The boot entry comes after
  // everything has been started.
  EXPECT_EQ(step_names(plan),
            (std::vector<std::string>{"onec.install", "onec.configure", "onec.register", "onec.start",
                                      "rowline.install", "rowline.configure", "rowline.register", "rowline.start",
                                      "connector.install", "connector.start", "tavrin.configure", "tavrin.register",
                                      "tavrin.start", "stack.autostart"}));
  // seq counts from 1, while the array is indexed from 0.
  EXPECT_EQ(plan["steps"][0]["seq"], 1);
  EXPECT_EQ(plan["steps"][1]["detail"], "onec.configs.yaml (rag=False)");
  EXPECT_EQ(plan["steps"][2]["detail"], "connector.config.json -> onec (http://127.0.0.1:8766)");
  // Index 11 is tavrin.register, the twelfth step. The port in its text must agree with the ports
  // object checked below.
  EXPECT_EQ(plan["steps"][11]["detail"], "connector.config.json -> tavrin (http://127.0.0.1:8772)");
  EXPECT_EQ(plan["deps_from"], "pypi");
  EXPECT_EQ(plan["execute"], false);
  EXPECT_EQ(plan["ports"], Value({{"onec", 8766}, {"rowline", 8768}, {"tavrin", 8772}}));
}

TEST_F(BundlePlanTest, AMissingModelIsPlannedAsAFallbackDownload) {
  // The manifest is readable but has no models at all. The plan must still be made and say in its
  // first step what will happen instead.
  const auto fetch = [](const std::string&) { return std::string(R"({"schema": 1})"); };
  const Value plan = bundle_plan(runtime(), *install::install_profile("metadata"),
                                 {.profile = "metadata", .base_url = "https://releases.example/", .autostart = false},
                                 fetch);
  EXPECT_EQ(step_names(plan)[0], "models.stage-model");
  EXPECT_EQ(plan["steps"][0]["detail"],
            "NOT on the release host — onec would fall back to downloading it from Hugging Face at runtime");
  // start is not requested and autostart is off, so the plan ends with registering and has neither
  // start steps nor a boot entry after it.
  EXPECT_EQ(step_names(plan).back(), "tavrin.register");
}

}  // namespace
}  // namespace tavrin::operations
