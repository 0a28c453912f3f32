// Running installed stack servers as background processes of their own:
// start, stop, status, and the boot definition an operator applies.
#pragma once

#include <optional>
#include <string>

#include "operations/services.h"
#include "tools/arguments.h"
#include "tools/common.h"
#include "tools/tool.h"

namespace tavrin::tools {

Tool start_service_tool();

Value stop_service(const Runtime& runtime, const std::string& name);
Tool stop_service_tool();

Value service_status(const Runtime& runtime, const std::string& name, std::optional<int> port = std::nullopt,
                     const std::optional<std::string>& host = std::nullopt);
Tool service_status_tool();

// The NSSM commands or the systemd unit of one server, as text; nothing applied.
Value generate_autostart(const Runtime& runtime, const std::string& name, std::optional<int> port = std::nullopt,
                         const std::optional<std::string>& host = std::nullopt);
Tool generate_autostart_tool();

// In registration order.
Family stack_run_tools();

}  // namespace tavrin::tools
