/*
 * Picks the store's key by backend and, when none is found, throws an error that for the
 * environment cases carries instructions for making one. All access to the keyring, the
 * environment and the key generator goes through the KeySources passed in, so fetch_key itself
 * touches no system state directly. The keyring paths share one helper, which is also the only
 * place a new key is created.
 */
#include "secrets/key_backends.h"

#include <cstdlib>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/logging.h"
#include "secrets/fernet.h"
#include "core/platform.h"
#include "secrets/keyring.h"

namespace tavrin {
namespace {

constexpr std::string_view kRecipeHead = "Generate one and make it visible to this process:";

constexpr std::string_view kRecipeWindows =
    "  # PowerShell, run as administrator:\n"
    "  $bytes = New-Object byte[] 32\n"
    "  [System.Security.Cryptography.RandomNumberGenerator]::Create().GetBytes($bytes)\n"
    "  $key = [Convert]::ToBase64String($bytes).Replace('+', '-').Replace('/', '_')\n"
    "  [Environment]::SetEnvironmentVariable('MCP_TAVRIN_KEY', $key, 'Machine')\n"
    "  # then restart the mcp-tavrin process: a variable set now is seen only by\n"
    "  # processes started afterwards, and the key is read once and kept";

// Here `tr` turns standard base64 into the URL-safe alphabet the Fernet class decodes; 32 bytes
// give 44 characters.
constexpr std::string_view kRecipeElsewhere =
    "  head -c 32 /dev/urandom | base64 | tr '+/' '-_'    # prints a new key\n"
    "  export MCP_TAVRIN_KEY=<that key>                   # for mcp-tavrin started by hand\n"
    "  # under systemd put MCP_TAVRIN_KEY=<that key> into the unit's EnvironmentFile=\n"
    "  # (systemd does not read /etc/environment), then restart mcp-tavrin";

constexpr std::string_view kRecipeTail =
    "Keep a copy somewhere safe: the key is not stored anywhere else, and without it secrets.enc"
    " \u2014 every saved profile \u2014 cannot be decrypted.";

// An empty text counts as no key, so a variable set to "" is treated like an unset one and the
// search goes on.
std::optional<std::string> non_empty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The keyring's key, or a new one saved there while no store exists yet.
std::optional<std::string> keyring_key(bool store_exists, const KeySources& sources) {
  if (auto key = non_empty(sources.keyring_get())) return key;
  // This must come before the key is made: a fresh key could not decrypt the existing store, and
  // saving it would hide the real problem behind a key that looks valid.
  if (store_exists) return std::nullopt;
  std::string key = sources.new_key();
  // A key that could not be saved is dropped, not returned; a store encrypted with it would be
  // unreadable once the process ended.
  if (!sources.keyring_set(key)) return std::nullopt;
  log::get(log::kSecrets)
      ->info("created a new secret store key in the OS keyring (service {}, user {})", KEYRING_SERVICE,
             KEYRING_USER);
  return key;
}

std::string from_env(const KeySources& sources) {
  if (auto key = non_empty(sources.env())) return *key;
  throw SecretStoreError(fmt::format("secret_backend=env but $MCP_TAVRIN_KEY is not set.\n{}", key_recipe()));
}

std::string from_keyring(bool store_exists, const KeySources& sources) {
  if (auto key = keyring_key(store_exists, sources)) return *key;
  throw SecretStoreError("secret_backend=keyring but no OS keyring is available");
}

// The keyring wins over the environment, even when its key is only now created: with no store yet
// and a working keyring, a set variable is not read. With a store and no keyring entry, the
// variable is the only source left.
std::string from_keyring_or_env(bool store_exists, const KeySources& sources) {
  if (auto key = keyring_key(store_exists, sources)) return *key;
  if (auto key = non_empty(sources.env())) return *key;
  throw SecretStoreError(fmt::format(
      "no secret key available: this host has no usable OS keyring (normal for the mcp-tavrin executable when it"
      " runs as a service or without a desktop session), so the key must come from $MCP_TAVRIN_KEY.\n{}",
      key_recipe()));
}

}  // namespace

KeySources system_key_sources() {
  return {
      [] { return keyring_get(KEYRING_SERVICE, KEYRING_USER); },
      [](const std::string& key) { return keyring_set(KEYRING_SERVICE, KEYRING_USER, key); },
      []() -> std::optional<std::string> {
        // KEY_ENV is a string_view, so it is copied into a string to give getenv a terminated
        // name. The value is copied too, as a later change to the environment may invalidate the
        // pointer.
        const char* value = std::getenv(std::string(KEY_ENV).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
      },
      [] { return Fernet::generate_key(); },
  };
}

std::string fetch_key(SecretBackend backend, bool store_exists, const KeySources& sources) {
  switch (backend) {
    case SecretBackend::env:
      return from_env(sources);
    case SecretBackend::keyring:
      return from_keyring(store_exists, sources);
    case SecretBackend::automatic:
      return from_keyring_or_env(store_exists, sources);
  }
  // Reached only by a value outside the enumerators, which is handled like `automatic`.
  return from_keyring_or_env(store_exists, sources);
}

std::string key_recipe() { return key_recipe(kWindowsHost); }

std::string key_recipe(bool windows) {
  return fmt::format("{}\n{}\n{}", kRecipeHead, windows ? kRecipeWindows : kRecipeElsewhere, kRecipeTail);
}

}  // namespace tavrin
