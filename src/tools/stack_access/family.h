// Wiring the stack to the relay and to the host's boot: the connector's
// server map and relay, how each server is reached, and the one boot entry
// that brings the whole stack up after a reboot.
#pragma once

#include <optional>
#include <string>

#include "operations/connector_registration.h"
#include "tools/common.h"
#include "tools/tool.h"

namespace tavrin::tools {

Value unregister_from_connector(const Runtime& runtime, const std::string& name);
// Relay URL and token, each only when given; the answer shows the token as set, never itself.
Value configure_connector(const Runtime& runtime, const std::optional<std::string>& relay_url,
                          const std::optional<std::string>& token);

Tool register_in_connector_tool();
Tool unregister_from_connector_tool();
Tool configure_connector_tool();
Tool access_info_tool();
Tool configure_autostart_tool();

// In registration order.
Family stack_access_tools();

}  // namespace tavrin::tools
