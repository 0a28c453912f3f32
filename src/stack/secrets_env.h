// The credential hand-over to a running `rowline`: it runs `secrets-env --for
// rowline` with its start token on standard input and reads the current
// logins and passwords of the profiles its configuration names as NAME=value
// lines, so a changed profile reaches it on `reload_config` without a restart
// and without the password crossing a model or a tool argument. The start
// token stops an accidental call, not a deliberate one from the same account.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin {
struct Runtime;
}

namespace tavrin::secrets_env {

// Exit codes of the exchange; `rowline` tells its failures apart by them.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_UNEXPECTED = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_STORE = 3;
inline constexpr int EXIT_VALUE = 4;
inline constexpr int EXIT_CONFIG = 5;
inline constexpr int EXIT_TOKEN = 6;

// Standard input is read up to this many bytes: a start token is 43.
inline constexpr std::size_t MAX_TOKEN_BYTES = 4096;

// The oldest `rowline` that accepts the credential-command flags.
inline const std::vector<int> MIN_ROWLINE_VERSION = {0, 5, 0};

// A failure of the exchange: its exit code and the one reason line, which
// names profiles, paths and codes but never a value.
class Refusal : public std::runtime_error {
 public:
  Refusal(int code, const std::string& reason) : std::runtime_error(reason), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// "TV_" + the profile name's slug + "_" + suffix ("USER" or "PASS"); the slug
// turns each run of characters other than ASCII letters and digits into one
// "_", drops "_" at both ends and is upper-cased. A name with a character
// outside ASCII, or with an empty slug, gets "_" and the first 8 hexadecimal
// digits (upper case) of its UTF-8 bytes' SHA-256 added to the slug (just the
// digits when the slug is empty), so names in another alphabet stay apart.
// Names differing only in case or punctuation still share a key: see
// `require_distinct_keys`.
std::string env_key(std::string_view profile, std::string_view suffix);

// Throws ValueError naming the first two profiles whose keys are the same.
// Whatever hands credentials to rowline by these names calls it first.
void require_distinct_keys(const std::vector<std::string>& profiles);

// Whether a placeholder name is one of ours: ^TV_[A-Z0-9_]+_(USER|PASS)$.
bool is_credential_name(std::string_view name);

// A fresh start token: 32 random bytes, URL-safe base64 without padding.
std::string new_token();
// SHA-256 of the token's bytes in lower-case hexadecimal: all the start
// record keeps of it.
std::string token_digest(std::string_view token);

// Placeholder name -> the database aliases whose entries use it; those used
// outside `databases` belong to the empty alias. Throws
// std::filesystem::filesystem_error for a missing or unreadable file and
// ValueError for one that is not JSON.
using Placeholders = std::map<std::string, std::set<std::string>>;
Placeholders placeholders(const std::filesystem::path& config);

// The placeholder names of the configuration; empty when it cannot be read.
std::set<std::string> referenced(const std::filesystem::path& config);

// One profile's login and password as handed over; empty when unset.
struct Credentials {
  std::string user;
  std::string password;
  bool operator==(const Credentials&) const = default;
};

// Every stored profile whose USER or PASS variable name is among `names`,
// by profile name in sorted order. The start of `rowline` and this exchange
// both select through here, so they cannot disagree. Throws SecretStoreError
// when the store cannot be opened.
std::map<std::string, Credentials> credentials_for(const Runtime& runtime, const std::set<std::string>& names);

// The version in `pyproject.toml` of a `rowline` server directory, or nothing.
std::optional<std::vector<int>> rowline_version(const std::filesystem::path& server_dir);
// Whether that version is at least MIN_ROWLINE_VERSION.
bool rowline_supports(const std::filesystem::path& server_dir);

// The command `rowline` is to run: this executable, "secrets-env", "--for",
// "rowline", then "--config" and the stack's settings file when it exists,
// else "--stack-root" and the stack root.
std::vector<std::string> command_argv(const Runtime& runtime);

// `rowline`'s start flags carrying that command, each value joined to its
// flag by "=" in one element: "--secrets-command=<program>", then one
// "--secrets-command-arg=<element>" per further element, in order.
std::vector<std::string> command_flags(const Runtime& runtime);

// What one exchange hands over: (variable name, value) sorted by name, and
// the database aliases that use a credential variable nobody supplied.
struct Collected {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<std::string> missing;
};

// Checks the token against the start record first, then reads the
// configuration and the store. Throws Refusal.
Collected collect(const Runtime& runtime, std::string_view token);

// The whole exchange: NAME=value lines to `out` (bytes, nothing else), at
// most one reason line to `err`, one audit entry. Gives the exit code and
// never throws.
int run(const Runtime& runtime, std::string_view token, std::ostream& out, std::ostream& err);

// The token as read from the stream: one line of at most MAX_TOKEN_BYTES,
// decoded as UTF-8 with invalid bytes replaced, white space trimmed.
std::string read_token(std::istream& in);

// The `secrets-env --for rowline` command over the given streams: loads the
// settings from `config` with only the `stack_root` override (announcing
// nothing), initialises the runtime, reads the token and runs the exchange.
int command(const std::optional<std::string>& config, const std::optional<std::string>& stack_root,
            std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace tavrin::secrets_env
