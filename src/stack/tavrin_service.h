// The program itself as a background server of its stack: the command that
// serves it with the stack's settings, and its detached start. Its pid file
// and log are named after its `relay_name` setting (etc/tavrin.pid,
// logs/tavrin.out.log by default), like any other stack server's.
#pragma once

#include <chrono>

#include <nlohmann/json.hpp>

#include "proc/process.h"
#include "runtime/runtime.h"

namespace tavrin::stack {

// How long a start waits for the program's own port.
inline constexpr std::chrono::seconds TAVRIN_START_WAIT{6};

// The program's own command, then --config <settings file>, --transport,
// --host and --port from the settings.
proc::Argv serve_command(const Runtime& runtime);

// Starts the program's own server detached and gives the step entry
// (component "tavrin", action "start"): already running with its pid; an
// error with the log's tail; or ok with pid and address. Never throws.
nlohmann::ordered_json start_tavrin(const Runtime& runtime);

}  // namespace tavrin::stack
