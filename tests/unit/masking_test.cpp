#include "secrets/masking.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "scoped_env.h"
#include "temp_dir.h"

#include "secrets/fernet.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

TEST(MaskingTest, ScrubMasksLongestFirstAndCountsDistinctValues) {
  const struct {
    const char* what;
    std::vector<std::string> values;
    std::string text;
    std::string masked;
    std::size_t found;
  } cases[] = {
      {"empty text", {"s3cret"}, "", "", 0},
      {"nothing known", {"s3cret"}, "plain text", "plain text", 0},
      {"every occurrence, counted once", {"s3cret"}, "s3cret and s3cret", "***masked*** and ***masked***", 1},
      {"a secret holding a shorter one is masked whole",
       {"admin-s3cret", "s3cret"},
       "pw=admin-s3cret; other=s3cret",
       "pw=***masked***; other=***masked***",
       2},
      {"a mask is never matched again", {"long-secret-1", "mask"}, "long-secret-1", "***masked***", 1},
      {"non-ASCII", {"пароль-1"}, "Пароль: пароль-1.", "Пароль: ***masked***.", 1},
  };
  for (const auto& c : cases) {
    const Scrubbed result = scrub(c.text, c.values);
    EXPECT_EQ(result.text, c.masked) << c.what;
    EXPECT_EQ(result.found, c.found) << c.what;
  }
}

TEST(MaskingTest, SecretEnvironmentNames) {
  for (const char* name : {"MCP_TAVRIN_KEY", "MCP_TAVRIN_HTTP_TOKEN", "TV_TUNDRIK_PASS", "TV_BASE_2_PASS", "TV_PASS"})
    EXPECT_TRUE(is_secret_env_name(name)) << name;
  for (const char* name : {"TV_TUNDRIK_USER", "TV_SECRETS_TOKEN", "MY_TV_X_PASS", "TV_PASSWORD", "mcp_tavrin_key"})
    EXPECT_FALSE(is_secret_env_name(name)) << name;
}

class CollectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.unset("MCP_TAVRIN_KEY");
    env.unset("MCP_TAVRIN_HTTP_TOKEN");
    env.set("TV_TUNDRIK_PASS", "env-pass-1");
    env.set("TV_TUNDRIK_USER", "env-user-1");
    env.set("TV_SHORT_PASS", "abc");
    layout.ensure();
  }

  std::unique_ptr<SecretStore> open(std::optional<std::string> key) {
    KeySources sources{[] { return std::optional<std::string>(); }, [](const std::string&) { return false; },
                       [key] { return key; }, [] { return Fernet::generate_key(); }};
    return std::make_unique<SecretStore>(layout.secrets_file(), SecretBackend::env, sources);
  }

  void write_connector(const std::string& text) { std::ofstream(layout.connector_config()) << text; }

  static std::set<std::string> as_set(const std::vector<std::string>& values) { return {values.begin(), values.end()}; }

  ScopedEnv env;
  TempDir temp;
  Layout layout{temp.path()};
  std::string key = Fernet::generate_key();
};

TEST_F(CollectTest, GathersEnvironmentConnectorAndStoredSecretsOfFourCharactersOrMore) {
  write_connector("\xEF\xBB\xBF{\"relay_url\": \"wss://relay\", \"token\": \"relay-token-42\"}");
  const auto store = open(key);
  store->set("tundrik", {{"ib_user", "agent"},
                         {"ib_password", "pwd"},
                         {"cluster_password", "Жука"},
                         {"db_password", "Жук"},
                         {"api_key", "key-value-1"},
                         {"note", "not-a-secret"}});
  store->set("base-2", {{"ib_password", "pw-base-2"}, {"db_password", 12345678}});

  const auto values = collect(layout, *store);
  EXPECT_EQ(as_set(values),
            (std::set<std::string>{"env-pass-1", "relay-token-42", "Жука", "key-value-1", "pw-base-2", key}));
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end(),
                             [](const std::string& a, const std::string& b) { return a.size() > b.size(); }));
}

TEST_F(CollectTest, ConnectorFilesThatGiveNoToken) {
  const auto store = open(key);
  for (const char* text : {"", "not json", "[\"token\"]", "{\"token\": 12345678}", "{\"token\": null}"}) {
    write_connector(text);
    EXPECT_EQ(as_set(collect(layout, *store)), std::set<std::string>{"env-pass-1"}) << text;
  }
}

TEST_F(CollectTest, SeesEveryChangeOfTheStoreTheConnectorAndTheEnvironment) {
  const auto store = open(key);
  store->set("tundrik", {{"ib_password", "first-pass"}});
  EXPECT_TRUE(as_set(collect(layout, *store)).contains("first-pass"));

  // Same length, so the file keeps its size: only the rewrite tells them apart.
  store->set("tundrik", {{"ib_password", "other-pass"}});
  auto values = as_set(collect(layout, *store));
  EXPECT_TRUE(values.contains("other-pass"));
  EXPECT_FALSE(values.contains("first-pass"));

  // Another process rewrites the store: only the file's stamp shows it.
  open(key)->set("tundrik", {{"ib_password", "third-pass-longer"}});
  EXPECT_TRUE(as_set(collect(layout, *store)).contains("third-pass-longer"));

  write_connector(R"({"token": "relay-token-42"})");
  EXPECT_TRUE(as_set(collect(layout, *store)).contains("relay-token-42"));

  env.set("TV_OTHER_PASS", "another-env-pass");
  EXPECT_TRUE(as_set(collect(layout, *store)).contains("another-env-pass"));

  // The access token of the program's own endpoint, in its file and handed in.
  std::ofstream(layout.http_token()) << "http-token-first\n";
  EXPECT_TRUE(as_set(collect(layout, *store)).contains("http-token-first"));
  std::ofstream(layout.http_token()) << "http-token-rotated\n";
  values = as_set(collect(layout, *store));
  EXPECT_TRUE(values.contains("http-token-rotated"));
  EXPECT_FALSE(values.contains("http-token-first"));
  env.set("MCP_TAVRIN_HTTP_TOKEN", "http-token-of-the-env");
  EXPECT_TRUE(as_set(collect(layout, *store)).contains("http-token-of-the-env"));
}

TEST_F(CollectTest, StoreThatCannotBeOpenedAddsNothing) {
  open(key)->set("tundrik", {{"ib_password", "first-pass"}});
  write_connector(R"({"token": "relay-token-42"})");
  const auto keyless = open(std::nullopt);
  EXPECT_EQ(as_set(collect(layout, *keyless)), (std::set<std::string>{"env-pass-1", "relay-token-42"}));
  const auto other_key = open(Fernet::generate_key());
  EXPECT_EQ(as_set(collect(layout, *other_key)), (std::set<std::string>{"env-pass-1", "relay-token-42"}));

  EXPECT_EQ(scrub_text(layout, *keyless, "env-pass-1 first-pass").text, "***masked*** first-pass");
}

}  // namespace
}  // namespace tavrin
