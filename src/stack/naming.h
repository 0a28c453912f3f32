// Names of one stack as the world outside the stack root sees them: relay
// names, machine-global service names and ports, all derived from the project
// slug and the port offset so that several stacks can share a host and a relay.
// Inside the stack root names stay plain (servers/onec, etc/onec.pid).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/project_name.h"
#include "core/settings.h"

namespace tavrin::stack {

using tavrin::slug;

// The slug of the `project` setting (applied again: it drops a trailing "-"
// that the 32-character cut may have left).
std::string project_of(const Settings& settings);

// "<slug>-<server>", or the server name alone without a project. The
// separator is "-", never "/": the relay routes on the first path segment.
std::string public_name(const std::string& project, std::string_view server);

// A stack server's name at the relay.
std::string relay_name(const Settings& settings, std::string_view server);

// The program's own name at the relay: the `relay_name` setting under the
// project prefix (tavrin, or tundrik-tavrin in project tundrik).
std::string tavrin_relay_name(const Settings& settings);

// "mcp-" and the relay name: the boot service of a server, machine-global and
// therefore project-scoped. The program's own is this of the `relay_name` setting.
std::string service_name(const Settings& settings, std::string_view server);

// The inverse of `relay_name`: the project prefix removed when it is there;
// a name of another project comes back as it came.
std::string local_name(const Settings& settings, std::string_view relay);

// The offset added to every stack server's default port.
int port_offset(const Settings& settings);

// The port a stack server listens on: `default_port` (the registry's when not
// given) plus the offset, or nothing for a server that binds no port (default
// absent or 0) — an offset never gives such a server a port.
std::optional<int> port_for(const Settings& settings, std::string_view server,
                            std::optional<int> default_port = std::nullopt);

// The program's own port. The offset is already folded into the setting when
// the settings file is written, so none is added here.
int tavrin_port(const Settings& settings);

// Local name to port for the servers named (every registry key, in registry
// order, when none are), leaving out those that bind no port.
nlohmann::ordered_json stack_ports(const Settings& settings,
                                   const std::optional<std::vector<std::string>>& servers = std::nullopt);

}  // namespace tavrin::stack
