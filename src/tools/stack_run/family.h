// Running installed stack servers as background processes of their own:
// start, stop, status, and the boot definition an operator applies.
#pragma once

#include <optional>
#include <string>

#include "tools/arguments.h"
#include "tools/common.h"
#include "tools/tool.h"

namespace tavrin::tools {

struct StartRequest {
  std::string name;
  std::optional<int> port{};         // absent: the stack's port for the server
  std::optional<std::string> host{};  // absent: bind_host
  std::optional<long long> wait{};   // seconds; absent: the server's start timeout; 0 or less: no wait
  bool execute = true;
};

// A server started detached: the port waited for, its log tail on failure;
// for rowline the credentials in its environment and a fresh start token.
Value start_service(const Runtime& runtime, const StartRequest& request);
Tool start_service_tool();

// What a caller that starts servers as one step of its own (the installer,
// the stack start, the updater) reports of `start_service(name)`: status,
// pid, error and log_tail, each null when the answer has none; a failure
// escaping it is status "error" with its message.
Value start_outcome(const Runtime& runtime, const std::string& name);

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
