#include "stack/install_steps.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scoped_env.h"
#include "temp_dir.h"

#include "core/errors.h"
#include "core/paths.h"
#include "core/platform.h"
#include "proc/process.h"
#include "proc/search_path.h"

namespace tavrin::stack {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;
using test_support::TempDir;
using test_support::write_file;

const fs::path kStack = path_from_utf8("/srv/stack");
const fs::path kServer = kStack / "servers" / "onec";
const std::string S = path_to_utf8(kServer);
const std::string V = path_to_utf8(proc::venv_python(kServer));
const std::string VENV = path_to_utf8(kServer / ".venv");

// Every path below the directory, relative, with "/" separators, sorted.
std::vector<std::string> installed_tree(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    found.push_back(relative_utf8(root, entry.path()) + (entry.is_directory() ? "/" : ""));
  std::sort(found.begin(), found.end());
  return found;
}

// What the servers directory holds besides the server itself: a fetch's
// hidden sibling left behind would show here.
std::vector<std::string> entry_names(const fs::path& dir) {
  std::vector<std::string> found;
  if (!fs::exists(dir)) return found;
  for (const auto& entry : fs::directory_iterator(dir)) found.push_back(path_to_utf8(entry.path().filename()));
  std::sort(found.begin(), found.end());
  return found;
}

// ---- planning ----------------------------------------------------------------

struct PlanCase {
  const char* label;
  InstallOptions options;
  Argv fetch;  // the git command, or {"copy", src} for a copy
  Argv venv;
  Argv deps;
};

TEST(PlanInstall, GivesFetchVenvAndDepsForEachSourceAndMode) {
  const std::string P = "/usr/bin/python3";
  const std::string W = "/srv/wheels";
  const std::string host = path_to_utf8(proc::host_python());
  const std::vector<PlanCase> cases = {
      {"bundle, wheelhouse, editable",
       {.source_path = path_from_utf8("/b/vendor/servers/onec"), .python_exe = P, .find_links = W},
       {"copy", "/b/vendor/servers/onec"},
       {P, "-m", "venv", VENV},
       {V, "-m", "pip", "install", "-q", "--no-index", "--find-links", W, "-e", "."}},
      {"git, requirements in a subdir, no wheelhouse",
       {.repo = "https://example.org/c.git", .install = "requirements", .python_exe = P, .subdir = "connector"},
       {"git", "clone", "--depth", "1", "https://example.org/c.git", S},
       {P, "-m", "venv", VENV},
       {V, "-m", "pip", "install", "-q", "-r", "connector/requirements.txt"}},
      {"git with a ref",
       {.repo = "file:///r/onec.git", .ref = "v2", .python_exe = P},
       {"git", "clone", "--depth", "1", "--branch", "v2", "file:///r/onec.git", S},
       {P, "-m", "venv", VENV},
       {V, "-m", "pip", "install", "-q", "-e", "."}},
      {"source_path wins over repo and ref",
       {.repo = "file:///r/onec.git", .source_path = path_from_utf8("/b/onec"), .ref = "v2", .python_exe = P},
       {"copy", "/b/onec"},
       {P, "-m", "venv", VENV},
       {V, "-m", "pip", "install", "-q", "-e", "."}},
      {"an unknown mode is editable, with the subdir",
       {.source_path = path_from_utf8("/b/onec"), .install = "whatever", .python_exe = P, .subdir = "sub"},
       {"copy", "/b/onec"},
       {P, "-m", "venv", VENV},
       {V, "-m", "pip", "install", "-q", "-e", "sub"}},
      {"requirements at the root, no interpreter given",
       {.source_path = path_from_utf8("/b/onec"), .install = "requirements", .find_links = W},
       {"copy", "/b/onec"},
       {host, "-m", "venv", VENV},
       {V, "-m", "pip", "install", "-q", "--no-index", "--find-links", W, "-r", "requirements.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto steps = plan_install(kServer, c.options);
    ASSERT_EQ(steps.size(), 3u);
    const Step& fetch = steps[0];
    if (c.fetch[0] == "copy") {
      EXPECT_EQ(fetch.name, "copy");
      EXPECT_EQ(fetch.kind, "copy");
      EXPECT_EQ(fetch.src, path_from_utf8(c.fetch[1]));
      EXPECT_EQ(fetch.dst, kServer);
      EXPECT_EQ(fetch.detail, "copy " + path_to_utf8(path_from_utf8(c.fetch[1])) + " -> " + S);
      EXPECT_FALSE(fetch.argv);
    } else {
      EXPECT_EQ(fetch.name, "git-clone");
      EXPECT_EQ(fetch.kind, "exec");
      EXPECT_EQ(fetch.argv, c.fetch);
      EXPECT_EQ(fetch.detail, proc::display(c.fetch));
      EXPECT_FALSE(fetch.cwd);
    }
    EXPECT_EQ(steps[1].name, "venv");
    EXPECT_EQ(steps[1].argv, c.venv);
    EXPECT_EQ(steps[1].detail, proc::display(c.venv));
    EXPECT_FALSE(steps[1].cwd);
    EXPECT_EQ(steps[2].name, "deps");
    EXPECT_EQ(steps[2].argv, c.deps);
    EXPECT_EQ(steps[2].cwd, kServer);
  }
}

TEST(PlanInstall, NeedsARepositoryOrASourcePath) {
  try {
    plan_install(kServer, {.python_exe = "python3"});
    FAIL() << "planned without a source";
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "either repo or source_path is required");
  }
}

// A name is never a path: everything but <root>/servers/<plain name> is
// refused before any file is touched.
TEST(PlanInstall, RefusesServerDirectoriesThatAreNotPlainNamesUnderServers) {
  TempDir temp;
  const fs::path root = temp.path() / "stack";
  write_file(temp.path() / "src" / "server.py", "print()\n");
  const std::vector<fs::path> refused = {
      root / "servers" / "..",     root / "servers" / "." ,        root / "servers" / "",
      root / "etc",                root / "servers" / ".onec",     root / "servers" / "a b",
      root / "servers" / "../etc", root / ".." / "servers" / "x", root / "servers" / "x" / "y",
  };
  for (const auto& dir : refused) {
    SCOPED_TRACE(path_to_utf8(dir));
    EXPECT_THROW(plan_install(dir, {.source_path = temp.path() / "src"}), ValueError);
    EXPECT_THROW(install(dir, true, {.source_path = temp.path() / "src", .python_exe = "python3"}), ValueError);
  }
  EXPECT_FALSE(fs::exists(root)) << "a refused install created something";
  EXPECT_NO_THROW(plan_install(root / "servers" / "my-server_2", {.source_path = temp.path() / "src"}));
}

// ---- masking of credentials ---------------------------------------------------

TEST(PlanInstall, ShowsAGitUrlWithoutItsPasswordButClonesWithIt) {
  const std::string url = "https://deploy:s3cret@example.org/onec.git";
  const auto steps = plan_install(kServer, {.repo = url, .python_exe = "python3"});
  EXPECT_EQ(steps[0].argv->at(4), url);
  EXPECT_EQ(steps[0].detail, "git clone --depth 1 https://deploy:***@example.org/onec.git " + S);
  EXPECT_EQ(steps[0].to_json().dump().find("s3cret"), std::string::npos);
  EXPECT_EQ(run_step(steps[0], false).dump().find("s3cret"), std::string::npos);
}

TEST(Install, ExecutedCloneRecordCarriesNoPassword) {
  if (!proc::find_on_path(kWindowsHost ? "git.exe" : "git")) GTEST_SKIP() << "git is not on PATH";
  test_support::ScopedEnv env;
  env.set("GIT_TERMINAL_PROMPT", "0");
  TempDir temp;
  const fs::path server = temp.path() / "servers" / "onec";
  // Port 1 on loopback refuses at once; git names the URL in its complaint,
  // and the process layer logs the command it runs.
  testing::internal::CaptureStderr();
  const auto record = install(server, true, {.repo = "http://deploy:s3cret@127.0.0.1:1/onec.git", .python_exe = "python3"});
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("run: git clone"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("s3cret"), std::string::npos) << logged;
  EXPECT_EQ(record["success"], false);
  ASSERT_EQ(record["steps"].size(), 1u);
  EXPECT_EQ(record["steps"][0]["step"], "git-clone");
  EXPECT_EQ(record.dump().find("s3cret"), std::string::npos) << record.dump(2);
  EXPECT_NE(record["steps"][0]["command"].get<std::string>().find("deploy:***@127.0.0.1:1"), std::string::npos);
  EXPECT_FALSE(fs::exists(server));
  EXPECT_EQ(entry_names(temp.path() / "servers"), std::vector<std::string>{});
}

// ---- running -------------------------------------------------------------------

TEST(Install, DryRunListsThreeStepsAndTouchesNothing) {
  TempDir temp;
  const fs::path server = temp.path() / "servers" / "onec";
  const auto record = install(server, false, {.source_path = temp.path() / "nowhere", .python_exe = "python3"});
  EXPECT_EQ(record["executed"], false);
  EXPECT_TRUE(record["success"].is_null());
  EXPECT_EQ(record["server_dir"], path_to_utf8(server));
  const auto steps = plan_install(server, {.source_path = temp.path() / "nowhere", .python_exe = "python3"});
  ASSERT_EQ(record["steps"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(record["steps"][i], (nlohmann::ordered_json{{"step", steps[i].name}, {"executed", false}, {"action", steps[i].detail}}));
  EXPECT_FALSE(fs::exists(temp.path() / "servers"));
}

TEST(RunStep, CopyLeavesOutTheIgnoredNamesAtAnyDepth) {
  TempDir temp;
  const fs::path src = temp.path() / "checkout";
  for (const char* file : {"server.py", "logbook.txt", "x.pyc.txt", "sub/keep.txt", "sub/deep/keep.py",
                           ".git/HEAD", ".venv/bin/python", "__pycache__/server.cpython-311.pyc", "stale.pyc",
                           "log", "logs/onec.out.log", "sub/.git", "sub/logs/x", "sub/deep/__pycache__/a",
                           "sub/deep/mod.pyc", "sub/log/y", ".gitignore"})
    write_file(src / path_from_utf8(file), "x");
  const fs::path dst = temp.path() / "servers" / "onec";
  const auto steps = plan_install(dst, {.source_path = src, .python_exe = "python3"});
  const auto record = run_step(steps[0], true);
  EXPECT_EQ(record, (nlohmann::ordered_json{{"step", "copy"}, {"executed", true}, {"success", true},
                                            {"action", steps[0].detail}}));
  EXPECT_EQ(installed_tree(dst), (std::vector<std::string>{".gitignore", "logbook.txt", "server.py", "sub/", "sub/deep/",
                                                 "sub/deep/keep.py", "sub/keep.txt", "x.pyc.txt"}));
  EXPECT_EQ(entry_names(temp.path() / "servers"), std::vector<std::string>{"onec"});
}

TEST(RunStep, CopyRefusesAnExistingDestinationAndAMissingSource) {
  TempDir temp;
  write_file(temp.path() / "src" / "server.py", "x");
  write_file(temp.path() / "a-file", "x");
  write_file(temp.path() / "servers" / "taken" / "mine.txt", "keep");
  struct Case {
    const char* server;
    fs::path source;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"taken", temp.path() / "src", "destination already exists: " + path_to_utf8(temp.path() / "servers" / "taken")},
      // The existence check comes first.
      {"taken", temp.path() / "missing", "destination already exists: " + path_to_utf8(temp.path() / "servers" / "taken")},
      {"fresh", temp.path() / "a-file", "source not found: " + path_to_utf8(temp.path() / "a-file")},
      {"fresh", temp.path() / "missing", "source not found: " + path_to_utf8(temp.path() / "missing")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto record = install(temp.path() / "servers" / c.server, true, {.source_path = c.source, .python_exe = "python3"});
    EXPECT_EQ(record["success"], false);
    ASSERT_EQ(record["steps"].size(), 1u);
    EXPECT_EQ(record["steps"][0], (nlohmann::ordered_json{{"step", "copy"}, {"executed", true}, {"success", false},
                                                          {"error", c.error}}));
    EXPECT_FALSE(record.contains("removed"));
  }
  EXPECT_EQ(test_support::read_file(temp.path() / "servers" / "taken" / "mine.txt"), "keep");
  EXPECT_EQ(entry_names(temp.path() / "servers"), std::vector<std::string>{"taken"});
}

// A step after the fetch fails: the server directory this install made is
// removed and said so, and the next install is not refused as "already there".
TEST(Install, FailedLaterStepRemovesTheServerDirectorySoARetryStartsAfresh) {
  TempDir temp;
  write_file(temp.path() / "src" / "server.py", "x");
  const fs::path server = temp.path() / "servers" / "onec";
  const InstallOptions broken = {.source_path = temp.path() / "src",
                                 .python_exe = path_to_utf8(temp.path() / "no-such-python")};

  const auto first = install(server, true, broken);
  EXPECT_EQ(first["success"], false);
  ASSERT_EQ(first["steps"].size(), 2u);
  EXPECT_EQ(first["steps"][0]["success"], true);
  EXPECT_EQ(first["steps"][1]["step"], "venv");
  EXPECT_EQ(first["steps"][1]["success"], false);
  EXPECT_EQ(first.value("removed", ""), path_to_utf8(server));
  EXPECT_FALSE(fs::exists(server));
  EXPECT_EQ(entry_names(temp.path() / "servers"), std::vector<std::string>{});

  const auto second = install(server, true, broken);
  EXPECT_EQ(second["steps"][0]["success"], true) << second.dump(2);
  EXPECT_EQ(second["steps"].size(), 2u);
}

TEST(Install, FailedCopyLeavesNeitherTheServerNorAHalfCopy) {
  if constexpr (kWindowsHost) GTEST_SKIP() << "links need a privilege on Windows";
  TempDir temp;
  write_file(temp.path() / "src" / "a.py", "x");
  write_file(temp.path() / "src" / "z" / "b.py", "x");
  // A link to nothing: the copy fails when it reaches it, after other files.
  fs::create_symlink(temp.path() / "gone", temp.path() / "src" / "m-dangling");
  const fs::path server = temp.path() / "servers" / "onec";
  const auto record = install(server, true, {.source_path = temp.path() / "src", .python_exe = "python3"});
  EXPECT_EQ(record["success"], false);
  EXPECT_EQ(record["steps"][0]["success"], false);
  EXPECT_FALSE(fs::exists(server));
  EXPECT_EQ(entry_names(temp.path() / "servers"), std::vector<std::string>{});
}

}  // namespace
}  // namespace tavrin::stack
