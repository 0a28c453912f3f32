#include "secrets/key_backends.h"

#include <cstdio>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "secrets/fernet.h"

namespace tavrin {
namespace {

// An OS keyring that may be unreachable, may hold a key, and counts its use.
struct FakeKeyring {
  bool available = true;
  std::optional<std::string> held;
  int lookups = 0;
  int saves = 0;
};

KeySources fake_sources(FakeKeyring& keyring, std::optional<std::string> env) {
  return {
      [&keyring]() -> std::optional<std::string> {
        ++keyring.lookups;
        return keyring.available ? keyring.held : std::nullopt;
      },
      [&keyring](const std::string& key) {
        if (!keyring.available) return false;
        ++keyring.saves;
        keyring.held = key;
        return true;
      },
      [env] { return env; },
      [] { return std::string("NEW-KEY"); },
  };
}

enum class Keyring { Unavailable, Empty, HoldsKey };

struct BackendCase {
  const char* what;
  SecretBackend backend;
  Keyring keyring;
  bool store_exists;
  std::optional<std::string> env;
  std::optional<std::string> key;  // the key given, or nothing when it fails
  bool saved_in_keyring;
  const char* message_start = "";
};

const std::string kEnvMessage = "secret_backend=env but $MCP_TAVRIN_KEY is not set.\n";
const std::string kKeyringMessage = "secret_backend=keyring but no OS keyring is available";
const std::string kAutoMessage = "no secret key available: this host has no usable OS keyring (";

TEST(KeyBackendsTest, EachBackendFindsOrCreatesTheKeyByItsRules) {
  const BackendCase cases[] = {
      {"env: the variable", SecretBackend::env, Keyring::HoldsKey, false, "ENV-KEY", "ENV-KEY", false},
      {"env: unset", SecretBackend::env, Keyring::HoldsKey, false, std::nullopt, std::nullopt, false,
       kEnvMessage.c_str()},
      {"env: empty", SecretBackend::env, Keyring::Empty, false, "", std::nullopt, false, kEnvMessage.c_str()},
      {"keyring: the entry", SecretBackend::keyring, Keyring::HoldsKey, true, "ENV-KEY", "KEYRING-KEY", false},
      {"keyring: new key for a new store", SecretBackend::keyring, Keyring::Empty, false, std::nullopt, "NEW-KEY",
       true},
      {"keyring: no key for an existing store", SecretBackend::keyring, Keyring::Empty, true, "ENV-KEY",
       std::nullopt, false, kKeyringMessage.c_str()},
      {"keyring: unreachable", SecretBackend::keyring, Keyring::Unavailable, false, "ENV-KEY", std::nullopt, false,
       kKeyringMessage.c_str()},
      {"auto: keyring first", SecretBackend::automatic, Keyring::HoldsKey, true, "ENV-KEY", "KEYRING-KEY", false},
      {"auto: creates in the keyring even with the variable set", SecretBackend::automatic, Keyring::Empty, false,
       "ENV-KEY", "NEW-KEY", true},
      {"auto: existing store, empty keyring", SecretBackend::automatic, Keyring::Empty, true, "ENV-KEY", "ENV-KEY",
       false},
      {"auto: no keyring", SecretBackend::automatic, Keyring::Unavailable, false, "ENV-KEY", "ENV-KEY", false},
      {"auto: nothing", SecretBackend::automatic, Keyring::Unavailable, false, std::nullopt, std::nullopt, false,
       kAutoMessage.c_str()},
      {"auto: existing store, nothing", SecretBackend::automatic, Keyring::Empty, true, "", std::nullopt, false,
       kAutoMessage.c_str()},
  };
  for (const auto& c : cases) {
    FakeKeyring keyring;
    keyring.available = c.keyring != Keyring::Unavailable;
    if (c.keyring == Keyring::HoldsKey) keyring.held = "KEYRING-KEY";
    const auto sources = fake_sources(keyring, c.env);
    if (c.key) {
      EXPECT_EQ(fetch_key(c.backend, c.store_exists, sources), *c.key) << c.what;
    } else {
      try {
        fetch_key(c.backend, c.store_exists, sources);
        ADD_FAILURE() << c.what << ": no error";
      } catch (const SecretStoreError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with(c.message_start)) << c.what << ": " << e.what();
      }
    }
    EXPECT_EQ(keyring.saves, c.saved_in_keyring ? 1 : 0) << c.what;
    if (c.backend == SecretBackend::env) {
      EXPECT_EQ(keyring.lookups, 0) << c.what;
    }
  }
}

TEST(KeyBackendsTest, MessagesEndWithTheRecipeWhereTheKeyMustComeFromTheEnvironment) {
  FakeKeyring keyring;
  keyring.available = false;
  const auto sources = fake_sources(keyring, std::nullopt);
  const auto message_of = [&](SecretBackend backend) {
    try {
      fetch_key(backend, false, sources);
    } catch (const SecretStoreError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(message_of(SecretBackend::env), kEnvMessage + key_recipe());
  EXPECT_EQ(message_of(SecretBackend::keyring), kKeyringMessage);
  const std::string automatic = message_of(SecretBackend::automatic);
  EXPECT_TRUE(automatic.starts_with(kAutoMessage)) << automatic;
  EXPECT_TRUE(automatic.ends_with("), so the key must come from $MCP_TAVRIN_KEY.\n" + key_recipe())) << automatic;
}

TEST(KeyBackendsTest, RecipeForEachSystem) {
  for (const bool windows : {false, true}) {
    const std::string recipe = key_recipe(windows);
    EXPECT_TRUE(recipe.starts_with("Generate one and make it visible to this process:\n")) << recipe;
    EXPECT_TRUE(recipe.ends_with("\nKeep a copy somewhere safe: the key is not stored anywhere else, and without it"
                                 " secrets.enc \u2014 every saved profile \u2014 cannot be decrypted."))
        << recipe;
  }
  const std::string windows = key_recipe(true);
  for (const char* part : {"administrator", "RandomNumberGenerator", "Replace('+', '-').Replace('/', '_')",
                           "SetEnvironmentVariable('MCP_TAVRIN_KEY', $key, 'Machine')", "restart"})
    EXPECT_NE(windows.find(part), std::string::npos) << part;
  const std::string elsewhere = key_recipe(false);
  for (const char* part : {"export MCP_TAVRIN_KEY=", "EnvironmentFile=", "/etc/environment", "restart"})
    EXPECT_NE(elsewhere.find(part), std::string::npos) << part;
}

// The command the recipe shows on this kind of host really prints a usable key.
TEST(KeyBackendsTest, RecipeCommandPrintsAValidKey) {
  const std::string recipe = key_recipe(false);
  const auto line_start = recipe.find("  head -c 32");
  ASSERT_NE(line_start, std::string::npos);
  const std::string line = recipe.substr(line_start, recipe.find('\n', line_start) - line_start);
  const std::string command = line.substr(0, line.find('#'));

  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[128] = {};
  const std::size_t length = std::fread(buffer, 1, sizeof buffer - 1, pipe);
  ::pclose(pipe);
  std::string key(buffer, length);
  while (!key.empty() && (key.back() == '\n' || key.back() == ' ')) key.pop_back();
  EXPECT_EQ(key.size(), 44u) << key;
  EXPECT_NO_THROW(Fernet{key});
}

}  // namespace
}  // namespace tavrin
