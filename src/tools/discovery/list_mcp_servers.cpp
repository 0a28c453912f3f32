/*
 * Merges two views of the stack's servers: the directories installed on disk and the entries in
 * the connector's configuration. Relay names are first mapped to local names so that both views
 * share one key, and the union of the names then gives one row per server. Without a readable
 * configuration the installed servers are still listed, as not registered.
 */
#include <map>
#include <set>
#include <system_error>

#include "core/fs_query.h"
#include "core/paths.h"
#include "stack/connector_config.h"
#include "stack/naming.h"
#include "stack/registry.h"
#include "tools/common.h"
#include "tools/discovery/family.h"

namespace fs = std::filesystem;

namespace tavrin::tools {
namespace {

// A missing key, a value that is no text and an object that is none all give an empty string, so
// callers need no checks of their own.
std::string text_of(const Value& object, const char* key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

Value list_mcp_servers(const Runtime& runtime) {
  const Settings& settings = runtime.settings;

  Value registered = Value::object();
  std::string relay_url;
  std::string token;
  const fs::path connector_file = runtime.layout.connector_config();
  if (exists_quietly(connector_file)) {
    try {
      // If this throws, `relay_url` and `token` are still empty, so the answer reports no token as
      // set.
      const Value config = stack::connector_config::load(connector_file);
      if (config.contains("servers") && config["servers"].is_object()) registered = config["servers"];
      relay_url = text_of(config, "relay_url");
      token = text_of(config, "token");
    } catch (const std::exception&) {
      // Unreadable or not JSON: nothing counts as registered.
      registered = Value::object();
    }
  }

  std::set<std::string> installed;
  if (is_directory_quietly(runtime.layout.servers_dir())) {
    // The directory test comes first because this iterator throws when the directory does not
    // exist.
    for (const auto& entry : fs::directory_iterator(runtime.layout.servers_dir())) {
      // The test follows links, so a linked server directory counts as installed; plain files do
      // not.
      if (entry.is_directory()) installed.insert(path_to_utf8(entry.path().filename()));
    }
  }
  std::map<std::string, std::string> addresses;  // local name -> registered address
  for (const auto& [relay, address] : registered.items()) {
    // An address that is no text is stored as empty, and the server still counts as registered. If
    // two relay names map to one local name, the later address stays.
    addresses[stack::local_name(settings, relay)] = address.is_string() ? address.get<std::string>() : std::string();
  }
  // The set drops duplicates and sorts: installed a and b with registered b and c give a, b, c,
  // and only b has both flags true.
  std::set<std::string> names = installed;
  for (const auto& [name, address] : addresses) names.insert(name);

  Value servers = Value::array();
  for (const auto& name : names) {
    Value entry;
    entry["name"] = name;
    entry["relay_name"] = stack::relay_name(settings, name);
    entry["installed"] = installed.contains(name);
    entry["registered"] = addresses.contains(name);
    // The test keeps `operator[]` from adding an empty address for a server that is only
    // installed.
    entry["local_address"] = addresses.contains(name) ? addresses[name] : std::string();
    servers.push_back(std::move(entry));
  }

  Value fields;
  // The size must be read before `servers` is moved into the answer below.
  fields["count"] = servers.size();
  fields["project"] = project_value(settings);
  fields["transport"] = transport_name(settings.transport);
  fields["endpoint_path"] = endpoint_path(settings.transport);
  fields["relay_url"] = relay_url;
  // Only whether a token is there: the token itself never leaves the file.
  fields["relay_token_set"] = !token.empty();
  fields["servers"] = std::move(servers);
  return ok_result(fields);
}

Tool list_mcp_servers_tool() {
  return {"list_mcp_servers",
          "List the stack's MCP servers: which are installed under the stack root and which are registered at the"
          " connector for the relay, with their relay names and local addresses, plus the relay URL and whether a"
          " relay token is set (never the token). Read-only.",
          {},
          false,
          [](const Runtime& runtime, const Args&) { return list_mcp_servers(runtime); },
          {.effect = Effect::reads,
           .stop = stoppable_run(),
           .needs = Needs::nothing,
           .title = "List the stack's MCP servers",
           .idempotent = true,
           .outputs = {{"count", OutputType::integer},
                       {"project", OutputType::text},
                       {"transport", OutputType::text},
                       {"endpoint_path", OutputType::text},
                       {"relay_url", OutputType::text},
                       {"relay_token_set", OutputType::boolean},
                       {"servers", OutputType::list}}}};
}

}  // namespace tavrin::tools
