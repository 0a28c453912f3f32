// The sibling MCP servers the program knows: how each is installed and
// launched, which generated configuration file it reads, which port it takes
// before the project offset. Plain constant data; nothing here touches the disk.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::stack {

// A file that must exist in a server tree before the server can start, and
// how to obtain it (shown in the refusal).
struct RequiredFile {
  std::string path;  // relative to the server tree
  std::string text;
};

// One known stack server. Immutable once in `KNOWN`.
struct ServerEntry {
  std::string name;  // registry key and local name
  std::string repo;  // git URL, the default install source
  int default_port = 0;  // before the project offset; 0: binds no port
  std::optional<std::string> config_file{};  // file name under the stack root's etc/
  std::vector<std::string> run_template{};   // launch tokens with {python}, {config}, ...
  std::string install = "editable";          // "editable" or "requirements"
  std::string subdir{};                      // holds the entry script; empty: the tree root
  std::string embedding_model{};             // model key under models/
  std::vector<std::string> preserve{};       // carried over by an update besides .venv and .env
  std::string allowed_host_arg{};            // option accepting a non-loopback host
  // The server's `requires` list; `requires` is a C++20 keyword, hence the name.
  std::vector<RequiredFile> required_files{};
  std::chrono::seconds start_timeout{90};  // how long a start waits for the port
};

// Every known server, in the order used wherever all of them are walked:
// onec, rowline, syntax, connector.
extern const std::vector<ServerEntry> KNOWN;

// The record of a registry key, or null for a name the registry does not know.
const ServerEntry* get(std::string_view name);

inline constexpr std::string_view DEFAULT_TRANSPORT = "streamable-http";

// The endpoint path of a transport named as text (a sibling server's, as its
// command line takes it): core's endpoint_path, "/mcp" for any text that
// names no transport.
std::string http_path(std::string_view transport);

// The launch command of a server: the template's placeholders filled in, the
// entry script put under the server's subdir, the allowed-host option added for
// a host that is neither loopback nor wildcard, empty tokens dropped (so a
// missing config path leaves no argument behind).
std::vector<std::string> build_run_argv(const ServerEntry& entry, const std::filesystem::path& server_dir,
                                        const std::optional<std::filesystem::path>& config_path, int port,
                                        std::string_view host = "127.0.0.1",
                                        std::string_view transport = DEFAULT_TRANSPORT);

}  // namespace tavrin::stack

namespace tavrin {
using stack::http_path;
}  // namespace tavrin
