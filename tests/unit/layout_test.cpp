#include "core/layout.h"

#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "posix_modes.h"
#include "temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

using test_support::TempDir;

// Every path below the root, relative to it, in generic form.
std::set<std::string> layout_tree(const fs::path& root) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    entries.insert(entry.path().lexically_relative(root).generic_string());
  return entries;
}

fs::perms layout_mode(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

TEST(LayoutTest, EnsureCreatesExactlyTheSkeletonAndStaysIdempotent) {
  TempDir temp;
  const Layout layout(temp.path() / "stack");
  const std::set<std::string> skeleton = {
      "servers", "data",  "data/configs", "data/hbk", "data/backups", "data/extensions",
      "data/tasks", "etc", "secrets",     "logs",     "models"};

  layout.ensure();
  EXPECT_EQ(layout_tree(layout.root()), skeleton);
  EXPECT_FALSE(fs::exists(layout.runtime_dir()));
  EXPECT_FALSE(fs::exists(layout.previous_dir()));
  EXPECT_EQ(layout_mode(layout.secrets_dir()), fs::perms::owner_all);

  // A second run keeps what is there and puts the secrets' mode back.
  std::ofstream(layout.tavrin_yaml()) << "port: 1\n";
  fs::permissions(layout.secrets_dir(), fs::perms::all, fs::perm_options::replace);
  layout.ensure();
  auto expected = skeleton;
  expected.insert("etc/tavrin.yaml");
  EXPECT_EQ(layout_tree(layout.root()), expected);
  EXPECT_EQ(layout_mode(layout.secrets_dir()), fs::perms::owner_all);
}

TEST(LayoutTest, EnsureFailsWithTheFileErrorWhenTheRootIsAFile) {
  TempDir temp;
  std::ofstream(temp.path() / "file") << "x";
  const Layout layout(temp.path() / "file");
  EXPECT_THROW(layout.ensure(), fs::filesystem_error);
}

TEST(LayoutTest, PathsHangOffTheRoot) {
  const Layout layout("/srv/stack");
  EXPECT_EQ(layout.server_dir("onec"), fs::path("/srv/stack/servers/onec"));
  EXPECT_EQ(layout.config_source_dir("erp"), fs::path("/srv/stack/data/configs/erp"));
  EXPECT_EQ(layout.secrets_file(), fs::path("/srv/stack/secrets/secrets.enc"));
  EXPECT_EQ(layout.audit_log(), fs::path("/srv/stack/logs/audit.log"));
  EXPECT_EQ(layout.connector_config(), fs::path("/srv/stack/etc/connector.config.json"));
}

}  // namespace
}  // namespace tavrin
