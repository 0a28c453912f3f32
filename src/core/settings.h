// The resolved configuration of one process: the settings file `etc/tavrin.yaml`
// under the stack root, overridden by command-line options. Only the stack root
// has no default, so a first run against an empty directory works.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/transport.h"

namespace tavrin {

inline constexpr int kDefaultPort = 8772;

// Where the secret store's key lives: the OS keyring and else the environment
// ("auto"), only the OS keyring ("keyring"), only $MCP_TAVRIN_KEY ("env").
enum class SecretBackend { automatic, keyring, env };

inline constexpr std::array<SecretBackend, 3> SECRET_BACKENDS = {SecretBackend::automatic, SecretBackend::keyring,
                                                                 SecretBackend::env};

// "auto", "keyring" or "env".
std::string_view secret_backend_name(SecretBackend backend);
// The backend of exactly that name; nothing for any other text.
std::optional<SecretBackend> parse_secret_backend(std::string_view name);

// Who may use the program's own HTTP endpoint when it listens beyond this
// host: this host and the holders of its access token ("token"), or anyone
// who reaches the port ("open": unsafe, for a network the operator fences
// off by other means).
enum class NetworkAccess { token, open };

inline constexpr std::array<NetworkAccess, 2> NETWORK_ACCESS_MODES = {NetworkAccess::token, NetworkAccess::open};

// "token" or "open".
std::string_view network_access_name(NetworkAccess access);
// The mode of exactly that name; nothing for any other text.
std::optional<NetworkAccess> parse_network_access(std::string_view name);

struct Settings {
  std::filesystem::path stack_root;
  std::string project;  // the project slug, possibly empty
  std::string host = "127.0.0.1";
  int port = kDefaultPort;
  int port_offset = 0;
  std::string base_url;
  std::string bind_host;
  Transport transport = Transport::streamable_http;
  std::string relay_name = "tavrin";
  SecretBackend secret_backend = SecretBackend::automatic;
  std::string test_runner = "vanessa";
  std::string log_level = "INFO";
  bool shell_enabled = true;
  std::vector<std::string> shell_allowlist;
  // The most a foreground run_shell command may write (standard output and
  // error together) before it is killed; the disk it can fill is bounded.
  long long shell_output_limit_mb = 256;
  std::string python_path;
  NetworkAccess network_access = NetworkAccess::token;
  // How many connections one peer beyond this host may hold open before it
  // has shown the access token; more are closed at once.
  long long unauthenticated_connections_per_peer = 16;
  // The settings file these values were read from (absolute), or nothing
  // when none was read. Whatever runs this stack again later (the boot entry,
  // a restart hint, rowline's credential command) names this file.
  std::optional<std::filesystem::path> file = std::nullopt;
};

// Command-line overrides; an absent one never replaces the file's value.
struct SettingsOverrides {
  std::optional<std::string> stack_root = std::nullopt;
  std::optional<std::string> project = std::nullopt;
  std::optional<long long> port_offset = std::nullopt;
  std::optional<std::string> secret_backend = std::nullopt;
  std::optional<std::string> transport = std::nullopt;
  std::optional<std::string> host = std::nullopt;
  std::optional<std::string> bind_host = std::nullopt;
  std::optional<long long> port = std::nullopt;
  std::optional<std::string> log_level = std::nullopt;
};

// Loads, overrides, normalises and checks the settings. The file is `config`
// when given (a missing one counts as no file), else the stack root's own
// `etc/tavrin.yaml` when the overrides name a stack root and it exists.
// Throws ValueError or ProjectNameError for an invalid value and
// SettingsFileError for a file that cannot be read or parsed.
Settings load_settings(const std::optional<std::filesystem::path>& config,
                       const SettingsOverrides& overrides);

// The settings file a load would read: what step one of `load_settings` chooses,
// or nothing. The command line uses it to say which file is in force.
std::optional<std::filesystem::path> stack_settings_file(const std::string& stack_root);

// `~` at the start becomes the home directory; $NAME, ${NAME} (and %NAME% on
// Windows) become their values, unset ones staying as written.
std::string expand_user_and_vars(const std::string& text);

}  // namespace tavrin
