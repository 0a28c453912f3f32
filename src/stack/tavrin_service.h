// The program itself as a background server of its stack: the command that
// serves it with the stack's settings, and its detached start. Its pid file
// and log are named after its `relay_name` setting (etc/tavrin.pid,
// logs/tavrin.out.log by default), like any other stack server's.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "proc/process.h"
#include "runtime/runtime.h"

namespace tavrin::stack {

// How long a start waits for the program's own port.
inline constexpr std::chrono::seconds TAVRIN_START_WAIT{6};

// The program's own command, then --config <settings file>, --transport,
// --host and --port from the settings. A background server has no client on
// its standard input, so "stdio" (the setting, or how the calling process
// itself was started) serves streamable HTTP there.
proc::Argv serve_command(const Runtime& runtime);

struct TavrinRegistration {
  std::string relay_name;
  std::string address;
  std::vector<std::string> replaced{};  // the stale aliases dropped
};

// Puts the program's own relay name (with the project prefix) at the address
// of its host and port settings into the connector map, and drops the names
// it was registered under before. Throws what the map's reader throws.
TavrinRegistration register_tavrin(const Runtime& runtime);

// Starts the program's own server detached and gives the step entry
// (component "tavrin", action "start"): already running with its pid; an
// error with the log's tail; or ok with pid and address. Never throws.
nlohmann::ordered_json start_tavrin(const Runtime& runtime);

}  // namespace tavrin::stack
