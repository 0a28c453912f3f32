#include "operations/server_launch.h"

#include <string>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace tavrin::operations {
namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

std::unique_ptr<Runtime> runtime_with(const TempDir& temp, const std::string& relay_name = "tavrin") {
  Settings settings;
  settings.stack_root = temp.path() / "stack";
  settings.relay_name = relay_name;
  return std::make_unique<Runtime>(settings);
}

// A name becomes etc/<name>.pid and logs/<name>.out.log: only registry names
// and the program's own relay name get that far.
TEST(ServerLaunchNames, OnlyRegistryNamesAndTheProgramsOwnAreTaken) {
  const TempDir temp;
  const auto runtime = runtime_with(temp);
  const struct {
    const char* name;
    bool taken;
  } cases[] = {
      {"onec", true},     {"rowline", true},   {"syntax", true},  {"connector", true}, {"tavrin", true},
      {"../etc", false},  {"a/b", false},      {"", false},       {"..", false},       {".", false},
      {"onec/..", false}, {"..\\etc", false},  {"Onec", false},   {"tavrin ", false},  {"tundrik", false},
  };
  for (const auto& c : cases) {
    std::optional<std::string> refusal;
    try {
      require_service_name(*runtime, c.name);
    } catch (const ToolInputError& failure) {
      refusal = failure.what();
    }
    EXPECT_EQ(!refusal, c.taken) << c.name;
    if (refusal) {
      EXPECT_EQ(refusal->rfind("unknown server '", 0), 0u) << c.name;
    }
  }
}

TEST(ServerLaunchNames, ARelayNameSettingThatIsAPathIsNoName) {
  const TempDir temp;
  for (const char* relay : {"../etc", "a/b", "..", "c:x"}) {
    const auto runtime = runtime_with(temp, relay);
    EXPECT_THROW(require_service_name(*runtime, relay), ToolInputError) << relay;
  }
}

TEST(ServerLaunchEnvironment, AnInheritedStartTokenNeverReachesAServer) {
  ScopedEnv env;
  env.set("TV_SECRETS_TOKEN", "inherited");
  env.set("TAVRIN_TEST_KEPT", "kept");
  const stack::CredentialMap credentials = {{"tundrik main", {"admin", "pw"}}, {"b-2", {"", ""}}};
  const auto built = env_for(credentials);
  EXPECT_FALSE(built.contains("TV_SECRETS_TOKEN"));
  EXPECT_EQ(built.at("TAVRIN_TEST_KEPT"), "kept");
  EXPECT_EQ(built.at("TV_TUNDRIK_MAIN_USER"), "admin");
  EXPECT_EQ(built.at("TV_TUNDRIK_MAIN_PASS"), "pw");
  EXPECT_EQ(built.at("TV_B_2_USER"), "");
  EXPECT_EQ(built.at("TV_B_2_PASS"), "");
}

TEST(ServerLaunchCommand, UnknownNamesFailBeforeAnyPathIsMade) {
  const TempDir temp;
  const auto runtime = runtime_with(temp);
  for (const char* name : {"tundrik", "../etc", "tavrin", ""}) {
    try {
      run_argv_for(*runtime, name, std::nullopt, std::nullopt);
      ADD_FAILURE() << name;
    } catch (const ToolInputError& failure) {
      EXPECT_EQ(std::string(failure.what()), "unknown server '" + std::string(name) + "'");
    }
  }
}

}  // namespace
}  // namespace tavrin::operations
