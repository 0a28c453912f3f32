// Masking of every secret value the stack knows (stored passwords, the
// connector's relay token, the access token of the program's own endpoint,
// the store key and the credential variables in the environment) in free
// text that leaves the program. A guard against accidental disclosure, not a
// security boundary.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/layout.h"
#include "secrets/secret_store.h"

namespace tavrin {

inline constexpr std::string_view MASK = "***masked***";
// Shorter values are never masked: replacing a two-character password
// everywhere would shred the text and tell a reader nothing more.
inline constexpr std::size_t MIN_LENGTH = 4;

// The environment variable that hands the program the bearer token of its
// own HTTP endpoint (beyond this host), instead of the token file.
inline constexpr std::string_view HTTP_TOKEN_ENV = "MCP_TAVRIN_HTTP_TOKEN";

// MCP_TAVRIN_KEY, MCP_TAVRIN_HTTP_TOKEN and every TV_..._PASS variable.
bool is_secret_env_name(std::string_view name);

// Every known secret value, distinct, each at least MIN_LENGTH characters,
// longest first. Cached process-wide under the stamps of the connector
// configuration, the access token file, the store file and the secret
// environment values, so the store is decrypted again only when one of them
// changes.
std::vector<std::string> collect(const Layout& layout, const SecretStore& store);

// The same list, shared with the cache rather than copied: what a caller that
// masks on every call (the tool runner) takes.
std::shared_ptr<const std::vector<std::string>> collect_shared(const Layout& layout, const SecretStore& store);

// The relay token of the connector configuration (its top-level `token`), or
// nothing when the file is missing, unreadable, not a JSON object or holds no
// text there. Only the token is read here; the connector's own code owns the
// rest of the file.
std::optional<std::string> connector_token(const std::filesystem::path& config);

// The access token in the token file (its content without surrounding white
// space), or nothing when the file is missing, unreadable or blank.
std::optional<std::string> http_token(const std::filesystem::path& file);

struct Scrubbed {
  std::string text;
  std::size_t found = 0;  // distinct values that occurred in the text
};

// The text with every occurrence of each value replaced by MASK, the values
// taken in the given order (longest first, so a secret that holds a shorter
// one is masked whole). A mask once written is never matched again.
Scrubbed scrub(std::string_view text, const std::vector<std::string>& values);

// `scrub` with the stack's known values; the text unchanged and 0 when the
// values cannot be had.
Scrubbed scrub_text(const Layout& layout, const SecretStore& store, std::string_view text);

}  // namespace tavrin
