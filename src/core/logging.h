// Logging to standard error in the program's one line format:
//   2026-01-31 09:15:02,123 INFO <logger>: <message>
// Each subsystem logs under a name of its own; the root level comes from the
// `log_level` setting. Not responsible for per-run 1C log files.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace tavrin::log {

// The logger of one subsystem, created on first use with the shared sink and
// the current root level.
std::shared_ptr<spdlog::logger> get(std::string_view name);

// Sets the root level of every logger from a level name (DEBUG, INFO, WARNING,
// ERROR, CRITICAL); a name that is not a level means INFO.
void set_root_level(std::string_view level_name);

// The names loggers are registered under, kept in one place.
inline constexpr std::string_view kApp = "mcp-tavrin";
inline constexpr std::string_view kMcp = "mcp-tavrin.mcp";
inline constexpr std::string_view kHttp = "mcp-tavrin.http";
inline constexpr std::string_view kTools = "mcp-tavrin.tools";
inline constexpr std::string_view kProc = "mcp-tavrin.proc";
inline constexpr std::string_view kSecrets = "mcp-tavrin.secrets";
inline constexpr std::string_view kOnec = "mcp-tavrin.onec";
inline constexpr std::string_view kStack = "mcp-tavrin.stack";

}  // namespace tavrin::log
