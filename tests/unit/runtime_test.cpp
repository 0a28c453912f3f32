/*
 * Opening a runtime from settings lays out the stack directories and ties the secret store and the
 * audit log to that root. The tests check that two runtimes stay apart, that starting needs no
 * key, and that audit lines are masked with the passwords known when each line is written. Tests
 * that depend on the key set or unset it in the environment before opening.
 */
#include "runtime/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scoped_env.h"
#include "temp_dir.h"

#include "core/errors.h"
#include "secrets/fernet.h"
#include "secrets/masking.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

using test_support::ScopedEnv;
using test_support::TempDir;

TEST(RuntimeTest, OpeningLaysOutTheStackAndEachRuntimeKeepsItsOwnRoot) {
  TempDir temp;
  Settings first;
  first.stack_root = temp.path() / "first";
  first.project = "tundrik";

  const auto opened = open_runtime(first);
  const Runtime& runtime = *opened;
  EXPECT_EQ(runtime.settings.project, "tundrik");
  EXPECT_EQ(runtime.layout.root(), first.stack_root);
  for (const auto& dir : {runtime.layout.servers_dir(), runtime.layout.tasks_dir(),
                          runtime.layout.etc_dir(), runtime.layout.secrets_dir(),
                          runtime.layout.logs_dir(), runtime.layout.models_dir()})
    EXPECT_TRUE(fs::is_directory(dir)) << dir;
  // These two directories are not part of the initial layout, so their absence is checked as well.
  EXPECT_FALSE(fs::exists(runtime.layout.runtime_dir()));
  EXPECT_FALSE(fs::exists(runtime.layout.previous_dir()));
  // Nothing about keys yet: no store file appears just by starting.
  EXPECT_FALSE(fs::exists(runtime.layout.secrets_file()));

  Settings second = first;
  second.stack_root = temp.path() / "second";
  const auto other = open_runtime(second);
  EXPECT_EQ(other->layout.root(), second.stack_root);
  // The first runtime is checked again after the second was opened, which would catch a root kept
  // in shared state.
  EXPECT_EQ(runtime.layout.root(), first.stack_root);
}

TEST(RuntimeTest, StoreAndAuditLogLiveUnderTheStackRootAndNeedNoKeyToStart) {
  ScopedEnv env;
  // A key in the environment of whoever runs the tests would make check_access succeed.
  env.unset("MCP_TAVRIN_KEY");
  TempDir temp;
  Settings settings;
  settings.stack_root = temp.path();
  settings.secret_backend = SecretBackend::env;

  const auto opened = open_runtime(settings);
  const Runtime& runtime = *opened;
  EXPECT_EQ(runtime.secrets.path(), runtime.layout.secrets_file());
  EXPECT_EQ(runtime.secrets.backend(), SecretBackend::env);
  EXPECT_EQ(runtime.audit.path(), runtime.layout.audit_log());
  EXPECT_TRUE(runtime.secrets.list_names().empty());
  EXPECT_THROW(runtime.secrets.check_access(), SecretStoreError);

  // A store that cannot be opened still lets the audit line through.
  env.set("TV_TUNDRIK_PASS", "env-pass-1");
  // The masked value comes from the environment variable set just above, since the store has no
  // names and no key.
  runtime.audit.record("raw_shell", {{"command", "echo env-pass-1"}});
  const auto entries = runtime.audit.tail();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["args"]["command"], "echo ***masked***");
}

TEST(RuntimeTest, AuditLinesMaskTheStoresCurrentPasswords) {
  ScopedEnv env;
  const std::string key = Fernet::generate_key();
  env.set("MCP_TAVRIN_KEY", key);
  TempDir temp;
  Settings settings;
  settings.stack_root = temp.path();
  settings.secret_backend = SecretBackend::env;
  const auto opened = open_runtime(settings);
  const Runtime& runtime = *opened;

  // The three-letter db_password stays readable in the expected line, while the longer password
  // and the store key are masked.
  runtime.secrets.set("tundrik", {{"ib_password", "first-pass"}, {"db_password", "pwd"}});
  runtime.audit.record("raw_shell", {{"command", "echo first-pass pwd " + key}});
  // Replacing the password changes what later lines mask: first-pass is no longer stored and
  // passes through in the second entry, while the first entry keeps its mask.
  runtime.secrets.set("tundrik", {{"ib_password", "other-pass"}});
  runtime.audit.record("raw_shell", {{"command", "echo first-pass other-pass"}});

  const auto entries = runtime.audit.tail();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["args"]["command"], "echo ***masked*** pwd ***masked***");
  EXPECT_EQ(entries[1]["args"]["command"], "echo first-pass ***masked***");
  EXPECT_EQ(scrub_text(runtime, "other-pass").text, "***masked***");
}

TEST(RuntimeTest, InitFailsWhenTheStackRootCannotBeLaidOut) {
  TempDir temp;
  // The stream is a temporary, so the file is written and closed before the root is pointed at it.
  // Directories cannot be made below a regular file.
  std::ofstream(temp.path() / "file") << "x";
  Settings settings;
  settings.stack_root = temp.path() / "file";
  EXPECT_THROW(open_runtime(settings), fs::filesystem_error);
}

}  // namespace
}  // namespace tavrin
