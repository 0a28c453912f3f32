#include "stack/naming.h"

#include <string_view>

#include <fmt/format.h>

#include "core/errors.h"
#include "stack/registry.h"

namespace tavrin::stack {

std::string project_of(const Settings& settings) { return slug(settings.project); }

std::string public_name(const std::string& project, std::string_view server) {
  const std::string prefix = slug(project);
  if (prefix.empty()) return std::string(server);
  return fmt::format("{}-{}", prefix, server);
}

std::string relay_name(const Settings& settings, std::string_view server) {
  return public_name(settings.project, server);
}

std::string tavrin_relay_name(const Settings& settings) { return public_name(settings.project, settings.relay_name); }

std::string service_name(const Settings& settings, std::string_view server) {
  return "mcp-" + relay_name(settings, server);
}

std::string local_name(const Settings& settings, std::string_view relay) {
  const std::string prefix = project_of(settings);
  if (prefix.empty()) return std::string(relay);
  const std::string own = prefix + "-";
  if (!relay.starts_with(own)) return std::string(relay);
  return std::string(relay.substr(own.size()));
}

// The setting is an integer by the time it is loaded (a value that is none
// fails the load, an empty one reads as 0), so there is nothing left to mend.
int port_offset(const Settings& settings) { return settings.port_offset; }

std::optional<int> port_for(const Settings& settings, std::string_view server, std::optional<int> default_port) {
  if (!default_port) {
    const ServerEntry* entry = get(server);
    if (entry) default_port = entry->default_port;
  }
  if (!default_port || *default_port == 0) return std::nullopt;
  return *default_port + port_offset(settings);
}

int tavrin_port(const Settings& settings) { return settings.port; }

nlohmann::ordered_json stack_ports(const Settings& settings, const std::optional<std::vector<std::string>>& servers) {
  std::vector<std::string> names;
  for (const auto& server : KNOWN) names.push_back(server.name);
  if (servers) names = *servers;

  auto ports = nlohmann::ordered_json::object();
  for (const auto& name : names)
    if (const auto port = port_for(settings, name)) ports[name] = *port;
  return ports;
}

}  // namespace tavrin::stack
