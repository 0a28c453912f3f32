// Where the secret store's key comes from: the OS keyring ("keyring"), the
// environment variable MCP_TAVRIN_KEY ("env"), or the keyring and then the
// environment ("auto"). Fetches or creates the key text; does not check that
// it is a valid Fernet key nor decrypt anything.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings.h"

namespace tavrin {

inline constexpr std::string_view KEY_ENV = "MCP_TAVRIN_KEY";
inline constexpr std::string_view KEYRING_SERVICE = "mcp-tavrin";
inline constexpr std::string_view KEYRING_USER = "fernet-key";

// The places a key can come from. The real ones read the OS keyring and the
// process environment; tests put their own in.
struct KeySources {
  std::function<std::optional<std::string>()> keyring_get;
  std::function<bool(const std::string& key)> keyring_set;
  std::function<std::optional<std::string>()> env;
  std::function<std::string()> new_key;
};

KeySources system_key_sources();

// The key text for the backend. A new key is created (in the keyring) only
// while `store_exists` is false, so a key is never made for a store that an
// older key encrypted. Throws SecretStoreError with the operator's message.
std::string fetch_key(SecretBackend backend, bool store_exists, const KeySources& sources);

// How to make a key and give it to the process, for the host's system.
std::string key_recipe();
// The same for a given system (Windows or elsewhere).
std::string key_recipe(bool windows);

}  // namespace tavrin
