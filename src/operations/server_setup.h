// Putting a stack server in place: its code, environment and dependencies
// (install_mcp_server), and what it reads at start (configure_mcp_server).
// The tools of the same names, the installer and the updater all run these.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/yaml_result.h"
#include "runtime/runtime.h"

namespace tavrin::operations {

struct InstallRequest {
  std::string name;
  std::optional<std::string> repo{};         // absent: the registry's
  std::optional<std::string> source_path{};  // a local tree; wins over repo
  std::optional<std::string> ref{};
  std::optional<std::string> install{};  // absent: the registry's, "editable" for an unknown name
  std::optional<std::string> find_links{};
  bool execute = false;
};

struct ConfigureRequest {
  std::string name;
  std::optional<std::vector<std::string>> profiles{};  // rowline
  std::optional<bool> rag{};                           // onec
  std::optional<std::string> default_alias{};          // rowline's `default`
  bool execute = true;                                 // syntax
};

Value install_mcp_server(const Runtime& runtime, const InstallRequest& request);
Value configure_mcp_server(const Runtime& runtime, const ConfigureRequest& request);

// The routines configure_mcp_server dispatches to by name.
Value configure_onec(const Runtime& runtime, const ConfigureRequest& request);
Value configure_rowline(const Runtime& runtime, const ConfigureRequest& request);
Value configure_syntax(const Runtime& runtime, const ConfigureRequest& request);

// The registry's names, sorted, as messages list them: "['connector', ...]".
std::string known_servers_text();

}  // namespace tavrin::operations
