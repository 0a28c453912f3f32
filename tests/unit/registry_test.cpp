/*
 * Checks the table of known servers and the command lines built from it. Most launch tests go
 * through one helper, which looks up an entry, derives its tree and config path under a fixed root
 * and hands them to build_run_argv. The resulting vectors are compared whole, so both the order
 * and the presence of each argument matter. No server is started, and the root is used only to
 * form paths.
 */
#include "stack/registry.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "proc/process.h"

namespace tavrin::stack {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

const fs::path kRoot = fs::path("/srv/stack");

// The interpreter path comes from proc::venv_python, so the expected lines follow its layout
// instead of spelling one out.
std::string python_of(const std::string& server) { return path_to_utf8(proc::venv_python(kRoot / "servers" / server)); }

std::string etc(const std::string& file) { return path_to_utf8(kRoot / "etc" / file); }

// The launch line as the start tool builds it: the server tree, etc/<config_file>
// when the server has one, the port.
Argv launch(const std::string& server, int port, const std::string& host = "127.0.0.1",
            const std::string& transport = "streamable-http") {
  // The name must be a known one, because the entry is dereferenced without a null check.
  const ServerEntry* entry = get(server);
  std::optional<fs::path> config;
  if (entry->config_file) config = kRoot / "etc" / *entry->config_file;
  return build_run_argv(*entry, kRoot / "servers" / server, config, port, host, transport);
}

TEST(RegistryTest, KnowsTheFourServersInOrderWithTheirSettings) {
  std::vector<std::string> names;
  for (const auto& entry : KNOWN) names.push_back(entry.name);
  // Comparing vectors fixes the order of the table as well as its contents.
  EXPECT_EQ(names, (std::vector<std::string>{"onec", "rowline", "syntax", "connector"}));

  struct Row {
    const char* name;
    int port;
    std::optional<std::string> config;
    const char* install;
    const char* subdir;
    const char* model;
    const char* allowed_host_arg;
    int start_timeout;
  };
  // An empty string marks a setting the server does not have, while an absent config file is
  // nullopt. The connector's port is 0, and its launch line carries no port.
  const Row rows[] = {
      {"onec", 8766, "onec.configs.yaml", "editable", "", "e5-large", "--allowed-host", 240},
      {"rowline", 8768, "rowline.config.json", "editable", "", "", "", 90},
      {"syntax", 8770, std::nullopt, "editable", "", "e5-small", "", 90},
      {"connector", 0, "connector.config.json", "requirements", "connector", "", "", 90},
  };
  for (const auto& row : rows) {
    const ServerEntry* entry = get(row.name);
    ASSERT_NE(entry, nullptr) << row.name;
    EXPECT_EQ(entry->default_port, row.port) << row.name;
    EXPECT_EQ(entry->config_file, row.config) << row.name;
    EXPECT_EQ(entry->install, row.install) << row.name;
    EXPECT_EQ(entry->subdir, row.subdir) << row.name;
    EXPECT_EQ(entry->embedding_model, row.model) << row.name;
    EXPECT_EQ(entry->allowed_host_arg, row.allowed_host_arg) << row.name;
    EXPECT_EQ(entry->start_timeout, std::chrono::seconds(row.start_timeout)) << row.name;
    EXPECT_TRUE(entry->repo.ends_with(".git")) << row.name;
  }

  const ServerEntry* syntax = get("syntax");
  ASSERT_EQ(syntax->required_files.size(), 1u);
  EXPECT_EQ(syntax->required_files[0].path, "data/index.db");
  EXPECT_EQ(syntax->required_files[0].text, "configure_mcp_server('syntax') — build + embed, up to an hour");
  // SQLite keeps -wal and -shm files beside a database, and recent commits may exist only in the
  // -wal file, so the three are preserved together.
  EXPECT_EQ(syntax->preserve, (std::vector<std::string>{"data/index.db", "data/index.db-wal", "data/index.db-shm"}));
  EXPECT_TRUE(get("onec")->required_files.empty());
}

TEST(RegistryTest, GetOfAnUnknownNameIsAbsent) {
  // Names match exactly, including letter case: ONEC does not find onec.
  for (const char* name : {"", "ONEC", "tundrik-onec", "tavrin"}) EXPECT_EQ(get(name), nullptr) << name;
}

TEST(RegistryTest, HttpPathIsSseOnlyForSse) {
  EXPECT_EQ(DEFAULT_TRANSPORT, "streamable-http");
  EXPECT_EQ(http_path("sse"), "/sse");
  // The comparison is exact here too, so SSE in capitals gets /mcp like any transport other than
  // sse.
  for (const char* transport : {"streamable-http", "stdio", "", "SSE"}) EXPECT_EQ(http_path(transport), "/mcp") << transport;
  EXPECT_EQ(tavrin::http_path("sse"), "/sse");  // the name the MCP server calls
}

TEST(RegistryTest, LaunchLinesOfEveryServerOnTheDefaultBinding) {
  EXPECT_EQ(launch("onec", 8766), (Argv{python_of("onec"), "server.py", "--config-file", etc("onec.configs.yaml"),
                                        "--transport", "streamable-http", "--host", "127.0.0.1", "--port", "8766"}));
  EXPECT_EQ(launch("rowline", 8768),
            (Argv{python_of("rowline"), "server.py", "--config", etc("rowline.config.json"), "--transport",
                  "streamable-http", "--host", "127.0.0.1", "--port", "8768"}));
  EXPECT_EQ(launch("syntax", 8770), (Argv{python_of("syntax"), "-m", "src.cli", "serve", "--transport",
                                          "streamable-http", "--host", "127.0.0.1", "--port", "8770"}));
  // The connector takes its config as a bare positional argument, and the host, port and transport
  // passed by the helper leave no trace in its line.
  EXPECT_EQ(launch("connector", 0),
            (Argv{python_of("connector"), "connector/connector.py", etc("connector.config.json")}));
}

TEST(RegistryTest, DefaultsAreTheLoopbackAndTheDefaultTransport) {
  const ServerEntry& entry = *get("syntax");
  EXPECT_EQ(build_run_argv(entry, kRoot / "servers" / "syntax", std::nullopt, 8770), launch("syntax", 8770));
}

TEST(RegistryTest, AMissingConfigPathLeavesNoArgumentBehind) {
  const ServerEntry& onec = *get("onec");
  EXPECT_EQ(build_run_argv(onec, kRoot / "servers" / "onec", std::nullopt, 8776, "127.0.0.1", "sse"),
            (Argv{python_of("onec"), "server.py", "--config-file", "--transport", "sse", "--host", "127.0.0.1",
                  "--port", "8776"}));
}

TEST(RegistryTest, OnlyOnecOnANonLoopbackNonWildcardHostGetsTheAllowedHostOption) {
  struct Case {
    const char* server;
    const char* host;
    bool allowed_host;
  };
  // Wildcard addresses and loopback names get no option. The loopback check is case-sensitive, so
  // LOCALHOST is treated as an ordinary host and does get it.
  const Case cases[] = {
      {"onec", "192.168.137.5", true}, {"onec", "0.0.0.0", false},     {"onec", "::", false},
      {"onec", "*", false},            {"onec", "localhost", false},   {"onec", "[::1]", false},
      {"onec", "LOCALHOST", true},     {"rowline", "192.168.137.5", false}, {"syntax", "192.168.137.5", false},
  };
  for (const auto& c : cases) {
    const Argv argv = launch(c.server, 8766, c.host);
    const auto host_flag = std::find(argv.begin(), argv.end(), "--host");
    ASSERT_NE(host_flag, argv.end());
    EXPECT_EQ(*(host_flag + 1), c.host) << c.server << " " << c.host;

    const Argv tail(argv.end() - 2, argv.end());
    if (c.allowed_host)
      EXPECT_EQ(tail, (Argv{"--allowed-host", std::string(c.host) + ":*"})) << c.server << " " << c.host;
    else
      EXPECT_EQ(tail, (Argv{"--port", "8766"})) << c.server << " " << c.host;
  }
}

}  // namespace
}  // namespace tavrin::stack
