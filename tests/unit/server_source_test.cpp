#include "stack/server_source.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

#include "core/layout.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/self_exe.h"

namespace tavrin::stack {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

TEST(ShippedServerSource, IsVendorServersInTheDataDirectoryBesideTheExecutable) {
  EXPECT_EQ(shipped_server_source("onec"), data_dir() / "vendor" / "servers" / "onec");
}

// Which tree an install takes: an explicit bundle (its vendor/servers/<name>,
// then <name>), then the shipped data directory the same way; an empty
// directory is passed over.
TEST(BundledSource, PrefersTheBundleThenTheShippedDataAndSkipsEmptyDirectories) {
  struct Case {
    const char* label;
    std::vector<const char*> full;   // directories holding a file
    std::vector<const char*> empty;  // directories holding nothing
    bool with_bundle;
    std::optional<const char*> expected;
  };
  const std::vector<Case> cases = {
      {"bundle vendor tree first", {"bundle/vendor/servers/onec", "bundle/onec", "shipped/vendor/servers/onec"}, {}, true,
       "bundle/vendor/servers/onec"},
      {"empty vendor tree: the bundle's plain tree", {"bundle/onec", "shipped/vendor/servers/onec"},
       {"bundle/vendor/servers/onec"}, true, "bundle/onec"},
      {"both bundle trees empty: the shipped one", {"shipped/vendor/servers/onec"},
       {"bundle/vendor/servers/onec", "bundle/onec"}, true, "shipped/vendor/servers/onec"},
      {"the shipped plain tree last", {"shipped/onec"}, {"shipped/vendor/servers/onec"}, true, "shipped/onec"},
      {"no bundle given", {"bundle/onec", "shipped/vendor/servers/onec"}, {}, false, "shipped/vendor/servers/onec"},
      {"all empty", {}, {"bundle/onec", "shipped/vendor/servers/onec", "shipped/onec"}, true, std::nullopt},
      {"another server's tree only", {"bundle/rowline", "shipped/vendor/servers/rowline"}, {}, true, std::nullopt},
  };
  {
    TempDir temp;
    write_file(temp.path() / "onec" / "server.py", "x");
    write_file(temp.path() / "shipped" / "vendor" / "etc" / "x", "x");
    fs::create_directories(temp.path() / "bundle" / "vendor" / "servers");
    fs::create_directories(temp.path() / "shipped" / "vendor" / "servers");
    // A name is never a path: nothing outside the roots is found through it.
    for (const char* name : {"../onec", "..", "", "../etc", ".hidden"})
      EXPECT_FALSE(bundled_source(name, temp.path() / "bundle", temp.path() / "shipped" / "vendor" / "servers")) << name;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir temp;
    for (const char* dir : c.full) write_file(temp.path() / path_from_utf8(dir) / "server.py", "x");
    for (const char* dir : c.empty) fs::create_directories(temp.path() / path_from_utf8(dir));
    const auto bundle = c.with_bundle ? std::optional(temp.path() / "bundle") : std::nullopt;
    const auto found = bundled_source("onec", bundle, temp.path() / "shipped");
    if (!c.expected) {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, temp.path() / path_from_utf8(*c.expected));
  }
}

TEST(ResolveSource, GivesABundleElseTheRepositoryElseNone) {
  TempDir temp;
  write_file(temp.path() / "bundle" / "onec" / "server.py", "x");
  const auto bundle = std::optional(temp.path() / "bundle");
  const auto shipped = temp.path() / "shipped";
  const std::string repo = "file:///srv/onec.git";

  EXPECT_EQ(resolve_source("onec", repo, bundle, shipped).to_json(),
            (nlohmann::ordered_json{{"source", "bundle"}, {"source_path", path_to_utf8(temp.path() / "bundle" / "onec")}}));
  EXPECT_EQ(resolve_source("syntax", repo, bundle, shipped).to_json(),
            (nlohmann::ordered_json{{"source", "git"}, {"repo", repo}}));
  EXPECT_EQ(resolve_source("syntax", std::nullopt, bundle, shipped).to_json(), (nlohmann::ordered_json{{"source", "none"}}));
  EXPECT_EQ(resolve_source("syntax", "", bundle, shipped).to_json(), (nlohmann::ordered_json{{"source", "none"}}));
}

// The shallowest interpreter of a staged tree; python3 before python at
// equal depth, a shallower python before a deeper python3.
TEST(FindRuntimePython, TakesTheShallowestAndPython3AtEqualDepth) {
  if constexpr (kWindowsHost) GTEST_SKIP() << "the names looked for on Windows are python.exe only";
  struct Case {
    const char* label;
    std::vector<const char*> files;
    std::optional<const char*> expected;
  };
  const std::vector<Case> cases = {
      {"shallower python3 wins", {"python/bin/python3", "bin/python3"}, "bin/python3"},
      {"python3 before python at one depth", {"bin/python", "bin/python3"}, "bin/python3"},
      {"a shallower python before a deeper python3", {"a/b/bin/python3", "bin/python"}, "bin/python"},
      {"a directory named python is no interpreter", {"python/lib/x"}, std::nullopt},
      {"nothing staged", {"README"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir temp;
    const fs::path runtime = temp.path() / "runtime";
    fs::create_directories(runtime);
    for (const char* file : c.files) write_file(runtime / path_from_utf8(file), "#!");
    const auto found = find_runtime_python(runtime);
    if (!c.expected) {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, runtime / path_from_utf8(*c.expected));
  }
  EXPECT_FALSE(find_runtime_python(path_from_utf8("/no/such/runtime")));
}

class ResolveBuildPython : public ::testing::Test {
 protected:
  void SetUp() override {
    if constexpr (kWindowsHost) GTEST_SKIP() << "programs on PATH are .exe files there";
  }
  // An executable file (found on a search path by name).
  fs::path program(const char* relative) {
    const fs::path file = temp.path() / path_from_utf8(relative);
    write_file(file, "#!/bin/sh\n");
    fs::permissions(file, fs::perms::owner_all);
    return file;
  }
  TempDir temp;
  Layout layout{temp.path() / "stack"};
};

TEST_F(ResolveBuildPython, TakesTheSettingThenTheStagedThenPythonThenPython3) {
  const fs::path setting = program("configured/python3.11");
  const fs::path staged = program("stack/runtime/bin/python3");
  const std::string path_both = path_to_utf8(program("both/python").parent_path());
  program("both/python3");
  const std::string path_python3 = path_to_utf8(program("only3/python3").parent_path());

  EXPECT_EQ(resolve_build_python(path_to_utf8(setting), layout, path_both), path_to_utf8(setting));
  EXPECT_EQ(resolve_build_python("", layout, path_both), path_to_utf8(staged));
  fs::remove_all(layout.runtime_dir());
  EXPECT_EQ(resolve_build_python("", layout, path_both), path_to_utf8(temp.path() / "both" / "python"));
  EXPECT_EQ(resolve_build_python("", layout, path_python3), path_to_utf8(temp.path() / "only3" / "python3"));
}

TEST_F(ResolveBuildPython, ReportsAMissingSettingEvenWithAStagedPython) {
  program("stack/runtime/bin/python3");
  const std::string missing = path_to_utf8(temp.path() / "gone" / "python3");
  try {
    resolve_build_python(missing, layout, "");
    FAIL() << "a missing python_path was accepted";
  } catch (const NotFoundError& error) {
    EXPECT_EQ(std::string(error.what()), "python_path does not exist: " + missing);
    EXPECT_EQ(error.kind(), "NotFoundError");
  }
}

TEST_F(ResolveBuildPython, WithoutAnyInterpreterSaysHowToGetOne) {
  program("empty/not-python");
  try {
    resolve_build_python("", layout, path_to_utf8(temp.path() / "empty"));
    FAIL() << "an interpreter was found";
  } catch (const RuntimeError& error) {
    const std::string message = error.what();
    EXPECT_TRUE(message.starts_with("no Python interpreter available to build server venvs. ")) << message;
    EXPECT_TRUE(message.ends_with("Fix one of: set python_path in tavrin.yaml; run provision_runtime to stage a "
                                  "portable Python under " +
                                  path_to_utf8(layout.runtime_dir()) + "; or put python on PATH."))
        << message;
    EXPECT_EQ(error.kind(), "RuntimeError");
  }
}

}  // namespace
}  // namespace tavrin::stack
