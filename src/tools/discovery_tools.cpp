/*
 * Answers four discovery queries as strings and binds them to tool specs. Each query fills one
 * mapping and ends by passing it to `ok`. The host and server queries fetch the runtime themselves
 * through get_runtime on each call, while the platform and infobase queries work without it. The
 * specs take no parameters, so their callables ignore the arguments.
 */
#include "tools/discovery_tools.h"

#include <cmath>
#include <set>
#include <system_error>

#include "core/paths.h"
#include "core/runtime.h"
#include "core/yaml_result.h"
#include "install/version.h"
#include "onec/platform.h"
#include "stack/binding.h"
#include "stack/connector_config.h"
#include "stack/naming.h"
#include "stack/registry.h"

namespace fs = std::filesystem;

namespace tavrin::tools {

namespace {

double gigabytes(std::uintmax_t bytes) {
  // Gives binary gigabytes with one decimal: 500107862016 bytes are about 465.76, which becomes
  // 4657.6, then 4658, then 465.8.
  return std::round(static_cast<double>(bytes) / 1073741824.0 * 10.0) / 10.0;
}

// Total and free space of the file system holding the stack root, or of the
// nearest directory above it that exists when it does not exist yet.
Value disk_usage(const fs::path& root) {
  fs::path probe = root;
  std::error_code ec;
  // With an error code, a failed test reads as false, so a directory that cannot be examined is
  // climbed past like a missing one. The last condition ends the loop where a path is its own
  // parent.
  while (!fs::exists(probe, ec) && probe.has_relative_path() && probe != probe.parent_path()) {
    probe = probe.parent_path();
  }
  // A successful call clears `ec`, so an error left over from the climb does not discard the
  // figures.
  const auto space = fs::space(probe, ec);
  // Either both figures are reported or neither; an empty mapping means the space could not be
  // read.
  if (ec) return Value::object();
  Value disk;
  disk["total_gb"] = gigabytes(space.capacity);
  disk["free_gb"] = gigabytes(space.available);
  return disk;
}

// An empty project name becomes null, so a reader can tell that no project is set.
Value project_value(const Settings& settings) {
  const std::string project = stack::project_of(settings);
  return project.empty() ? Value(nullptr) : Value(project);
}

std::string text_of(const Value& object, const char* key) {
  // Testing the kind at each step makes absent and wrongly typed values read as empty text,
  // without an exception.
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::string host_info() {
  const Runtime& runtime = get_runtime();
  const Settings& settings = runtime.settings;
  const fs::path& root = runtime.layout.root();
  std::error_code ec;

  Value fields;
  fields["tavrin_version"] = version::version();
  const Value summary = onec::host_summary();
  // This copy comes before the stack's fields, so those win if a key occurs in both.
  for (const auto& [key, value] : summary.items()) fields[key] = value;
  fields["stack_root"] = path_to_utf8(root);
  // An error while testing reads as false, the same as a root that does not exist yet.
  fields["stack_root_exists"] = fs::is_directory(root, ec);
  fields["disk"] = disk_usage(root);
  fields["project"] = project_value(settings);
  fields["relay_name"] = stack::tavrin_relay_name(settings);
  fields["tavrin_endpoint"] = settings.host + ":" + std::to_string(settings.port);
  return ok(fields);
}

std::string list_platforms() {
  // The result is kept and passed on to both listings, so the help files belong to the builds that
  // are counted.
  const auto installs = onec::find_platforms();
  Value fields;
  fields["count"] = installs.size();
  fields["platforms"] = onec::list_platforms(installs);
  fields["hbk"] = onec::list_hbk(onec::find_hbk(installs));
  return ok(fields);
}

std::string list_infobases() {
  const auto entries = onec::list_infobases();
  Value fields;
  // With no infobases found the count is 0 and the answer is still ok.
  fields["count"] = entries.size();
  fields["infobases"] = entries;
  return ok(fields);
}

std::string list_mcp_servers() {
  const Runtime& runtime = get_runtime();
  const Settings& settings = runtime.settings;

  // Starts as an empty object so that the loop over its items works when no configuration was
  // read.
  Value registered = Value::object();
  std::string relay_url;
  std::string token;
  const fs::path connector_file = runtime.layout.connector_config();
  std::error_code ec;
  if (fs::exists(connector_file, ec)) {
    try {
      const Value config = stack::connector_config::load(connector_file);
      // A configuration without a usable `servers` object registers nothing, but its URL and token
      // are still read.
      if (config.contains("servers") && config["servers"].is_object()) registered = config["servers"];
      relay_url = text_of(config, "relay_url");
      token = text_of(config, "token");
    } catch (const std::exception&) {
      // Unreadable or not JSON: nothing counts as registered.
      registered = Value::object();
    }
  }

  std::set<std::string> installed;
  // The iterator below throws for a missing directory, so a stack with no servers directory skips
  // the walk and has nothing installed.
  if (fs::is_directory(runtime.layout.servers_dir(), ec)) {
    for (const auto& entry : fs::directory_iterator(runtime.layout.servers_dir())) {
      if (entry.is_directory()) installed.insert(path_to_utf8(entry.path().filename()));
    }
  }
  std::map<std::string, std::string> addresses;  // local name -> registered address
  for (const auto& [relay, address] : registered.items()) {
    // The map is keyed by local name so it can be matched with the directory names. An address of
    // another type becomes empty without losing the registration, and a repeated local name keeps
    // the last address.
    addresses[stack::local_name(settings, relay)] = address.is_string() ? address.get<std::string>() : std::string();
  }
  std::set<std::string> names = installed;
  // Adding the registered names brings in servers that have no directory here; they get a row with
  // `installed` false.
  for (const auto& [name, address] : addresses) names.insert(name);

  Value servers = Value::array();
  for (const auto& name : names) {
    Value entry;
    entry["name"] = name;
    entry["relay_name"] = stack::relay_name(settings, name);
    entry["installed"] = installed.contains(name);
    entry["registered"] = addresses.contains(name);
    // Checked before indexing, since `operator[]` on a map inserts a missing key.
    entry["local_address"] = addresses.contains(name) ? addresses[name] : std::string();
    servers.push_back(std::move(entry));
  }

  Value fields;
  // Read while `servers` still holds its rows, since it is moved away further down.
  fields["count"] = servers.size();
  fields["project"] = project_value(settings);
  fields["transport"] = settings.transport;
  fields["endpoint_path"] = stack::http_path(settings.transport);
  fields["relay_url"] = relay_url;
  // Only whether a token is there: the token itself never leaves the file.
  fields["relay_token_set"] = !token.empty();
  fields["servers"] = std::move(servers);
  return ok(fields);
}

// The callables capture nothing, so a spec holds no runtime of its own; the queries that need one
// look it up when called.
std::vector<mcp::ToolSpec> discovery_tools() {
  return {
      {"host_info",
       "Describe this host: the program's version, operating system, machine, host name, Python version, the stack"
       " root (whether it exists and the free disk space there), the stack's project and the program's relay name"
       " and endpoint. Read-only; call it first.",
       {},
       false,
       [](const mcp::Args&) { return host_info(); }},
      {"list_platforms",
       "List the installed 1C:Enterprise platform builds, newest first, with their executables (1cv8, ibcmd, rac)"
       " and capabilities (designer, ibcmd, rac), plus the help files (.hbk) they carry. Read-only; launches"
       " nothing.",
       {},
       false,
       [](const mcp::Args&) { return list_platforms(); }},
      {"list_infobases",
       "List the infobases named in this host's infobase lists (ibases.v8i): name, kind (file, server or unknown),"
       " target, the Srvr/Ref/File values and the list file each came from. Read-only; connects to nothing.",
       {},
       false,
       [](const mcp::Args&) { return list_infobases(); }},
      {"list_mcp_servers",
       "List the stack's MCP servers: which are installed under the stack root and which are registered at the"
       " connector for the relay, with their relay names and local addresses, plus the relay URL and whether a"
       " relay token is set (never the token). Read-only.",
       {},
       false,
       [](const mcp::Args&) { return list_mcp_servers(); }},
  };
}

}  // namespace tavrin::tools
