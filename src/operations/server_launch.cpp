/*
 * Works out how one stack server is launched and reached. A name is looked up in the registry,
 * then the caller's port and host, or the stack's settings in their place, become a command line;
 * the environment is built separately from the credentials alone. The endpoint keys use the same
 * transport setting as the command line, so both agree on the path. Launching accepts registry
 * names only, while the service check also accepts the program's own name.
 */
#include "operations/server_launch.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/quote.h"
#include "core/transport.h"
#include "proc/environment.h"
#include "stack/binding.h"
#include "stack/naming.h"
#include "stack/secrets_env.h"
#include "stack/server_source.h"

namespace tavrin::operations {
namespace {

// Windows reads variable names without regard to case: an inherited
// tv_secrets_token is the same variable there.
bool same_variable(std::string_view a, std::string_view b) {
  if (!kWindowsHost) return a == b;
  // The four-iterator form makes texts of different length unequal instead of reading past the
  // shorter one. The casts matter because tolower is undefined for negative char values.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// Each registry name brings its own trailing comma, so the program's name must come last to close
// the list.
std::string known_names(const Runtime& runtime) {
  std::string names;
  for (const auto& entry : stack::KNOWN) names += entry.name + ", ";
  return names + runtime.settings.relay_name;
}

}  // namespace

ServerLaunch run_argv_for(const Runtime& runtime, std::string_view name, std::optional<int> port,
                          const std::optional<std::string>& host) {
  const stack::ServerEntry* entry = stack::get(name);
  if (!entry) throw ToolInputError(fmt::format("unknown server {}", quoted_literal(name)));
  ServerLaunch launch;
  launch.entry = entry;
  // The directory is built from the registry's spelling of the name, not from the caller's text.
  launch.server_dir = runtime.layout.server_dir(entry->name);
  // Only an absent port falls through to the settings and then the default: an explicit 0 is kept,
  // and add_endpoint adds no keys for a 0.
  launch.port = port ? *port : stack::port_for(runtime.settings, entry->name).value_or(entry->default_port);
  launch.host = host ? *host : stack::bind_host(runtime.settings);
  std::optional<std::filesystem::path> config;
  if (entry->config_file) config = runtime.layout.etc_dir() / path_from_utf8(*entry->config_file);
  launch.argv = stack::build_run_argv(*entry, launch.server_dir, config, launch.port, launch.host,
                                      transport_name(stack::server_transport(runtime.settings)));
  if (entry->name == "rowline" && secrets_env::rowline_supports(launch.server_dir)) {
    const auto flags = secrets_env::command_flags(runtime);
    launch.argv.insert(launch.argv.end(), flags.begin(), flags.end());
  }
  return launch;
}

proc::Environment env_for(const stack::CredentialMap& credentials) {
  std::vector<std::string> profiles;
  for (const auto& [profile, pair] : credentials) profiles.push_back(profile);
  // Must come before the variables are written: two profiles sharing one key would overwrite each
  // other's login in the loop below.
  secrets_env::require_distinct_keys(profiles);
  proc::Environment env;
  for (auto& [variable, value] : proc::environment_variables())
    if (!same_variable(variable, TOKEN_VARIABLE)) env[variable] = value;
  // Written after the inherited variables, so a profile's credentials replace an inherited value
  // under the same key.
  for (const auto& [profile, pair] : credentials) {
    env[secrets_env::env_key(profile, "USER")] = pair.user;
    env[secrets_env::env_key(profile, "PASS")] = pair.password;
  }
  return env;
}

void add_endpoint(Value& result, const Runtime& runtime, std::string_view name, const std::string& host, int port) {
  if (port == 0) return;
  const std::string path(endpoint_path(stack::server_transport(runtime.settings)));
  if (name == "onec") {
    // onec mounts one endpoint per configuration; its root answers only a
    // listing, so no single URL would be true.
    result["endpoint_note"] = fmt::format(
        "onec serves one endpoint per configuration at {}{} \xE2\x80\x94 call access_info for the actual slugs; {} is "
        "not one of them",
        stack::url(host, port, "/configs/<slug>"), path, stack::url(host, port, path));
    return;
  }
  result["url"] = stack::url(host, port, path);
}

void require_service_name(const Runtime& runtime, std::string_view name) {
  if (stack::get(name)) return;
  // The program's own pid file is named after its relay_name setting; a
  // setting that is no plain file name is refused like any other path.
  const std::string& own = runtime.settings.relay_name;
  // Equality alone is not enough: with relay_name set to "a/b", the name "a/b" matches it but is
  // still refused.
  if (stack::is_plain_server_name(own) && name == own) return;
  throw ToolInputError(fmt::format("unknown server {}: takes one of {} (the last is this program itself)",
                                  quoted_literal(name), known_names(runtime)));
}

}  // namespace tavrin::operations
