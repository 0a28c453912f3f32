// Wiring the stack to the relay and to the host's boot: the connector's
// server map and relay, how each server is reached, and the one boot entry
// that brings the whole stack up after a reboot.
#pragma once

#include "tools/common.h"
#include "tools/tool.h"

namespace tavrin::tools {

Tool register_in_connector_tool();
Tool unregister_from_connector_tool();
Tool configure_connector_tool();
Tool access_info_tool();
Tool configure_autostart_tool();

// In registration order.
Family stack_access_tools();

}  // namespace tavrin::tools
