#include "stack/registry.h"

#include <algorithm>

#include "core/paths.h"
#include "core/transport.h"
#include "proc/process.h"
#include "stack/binding.h"

namespace tavrin::stack {
namespace {

// ---- Default install sources --------------------------------------------
// The git repository each server is cloned from when no bundle or shipped
// source is at hand. Placeholder locations: change them here and only here.
struct Repository {
  std::string_view server;
  std::string_view url;
};
constexpr std::array<Repository, 4> kRepositories = {{
    {"onec", "https://github.com/tavrin-stack/mcp-onec.git"},
    {"rowline", "https://github.com/tavrin-stack/mcp-rowline.git"},
    {"syntax", "https://github.com/tavrin-stack/mcp-syntax.git"},
    {"connector", "https://github.com/tavrin-stack/mcp-connector.git"},
}};
// ---------------------------------------------------------------------------

std::string repository_of(std::string_view server) {
  for (const auto& repository : kRepositories)
    if (repository.server == server) return std::string(repository.url);
  return {};
}

}  // namespace

const std::vector<ServerEntry> KNOWN = {
    {
        .name = "onec",
        .repo = repository_of("onec"),
        .default_port = 8766,
        .config_file = "onec.configs.yaml",
        .run_template = {"{python}", "server.py", "--config-file", "{config}", "--transport", "{transport}",
                         "--host", "{host}", "--port", "{port}"},
        .embedding_model = "e5-large",
        .allowed_host_arg = "--allowed-host",
        .start_timeout = std::chrono::seconds(240),
    },
    {
        .name = "rowline",
        .repo = repository_of("rowline"),
        .default_port = 8768,
        .config_file = "rowline.config.json",
        .run_template = {"{python}", "server.py", "--config", "{config}", "--transport", "{transport}", "--host",
                         "{host}", "--port", "{port}"},
    },
    {
        .name = "syntax",
        .repo = repository_of("syntax"),
        .default_port = 8770,
        .run_template = {"{python}", "-m", "src.cli", "serve", "--transport", "{transport}", "--host", "{host}",
                         "--port", "{port}"},
        .embedding_model = "e5-small",
        .preserve = {"data/index.db", "data/index.db-wal", "data/index.db-shm"},
        .required_files = {{"data/index.db",
                            "configure_mcp_server('syntax') \xE2\x80\x94 build + embed, up to an hour"}},
    },
    {
        .name = "connector",
        .repo = repository_of("connector"),
        .default_port = 0,
        .config_file = "connector.config.json",
        .run_template = {"{python}", "connector.py", "{config}"},
        .install = "requirements",
        .subdir = "connector",
    },
};

const ServerEntry* get(std::string_view name) {
  const auto found = std::find_if(KNOWN.begin(), KNOWN.end(), [&](const ServerEntry& entry) { return entry.name == name; });
  return found == KNOWN.end() ? nullptr : &*found;
}

std::string http_path(std::string_view transport) {
  const auto known = parse_transport(transport);
  return std::string(known ? endpoint_path(*known) : "/mcp");
}

std::vector<std::string> build_run_argv(const ServerEntry& entry, const std::filesystem::path& server_dir,
                                        const std::optional<std::filesystem::path>& config_path, int port,
                                        std::string_view host, std::string_view transport) {
  const std::string python = path_to_utf8(proc::venv_python(server_dir));
  const std::string config = config_path ? path_to_utf8(*config_path) : std::string();

  // Each token is matched whole; anything but a placeholder or an entry
  // script stays as written.
  const auto fill = [&](const std::string& token) -> std::string {
    if (token == "{python}") return python;
    if (token == "{config}") return config;
    if (token == "{port}") return std::to_string(port);
    if (token == "{host}") return std::string(host);
    if (token == "{transport}") return std::string(transport);
    if (token.ends_with(".py") && !entry.subdir.empty()) return entry.subdir + "/" + token;
    return token;
  };

  std::vector<std::string> argv;
  for (const auto& token : entry.run_template) argv.push_back(fill(token));
  if (!entry.allowed_host_arg.empty() && !is_loopback(host) && !is_wildcard(host)) {
    argv.push_back(entry.allowed_host_arg);
    argv.push_back(std::string(host) + ":*");
  }
  std::erase(argv, std::string());
  return argv;
}

}  // namespace tavrin::stack
