// The raw shell: the last resort when no dedicated tool fits, behind its two
// settings, a dry run by default, masking and the audit log.
#pragma once

#include <optional>
#include <string>

#include "tools/common.h"
#include "tools/tool.h"

namespace tavrin::tools {

struct ShellRequest {
  std::string command;
  std::optional<std::string> cwd{};  // absent: the stack root
  long long timeout = 120;           // seconds; a foreground run is killed whole after it
  bool execute = false;
  bool force = false;
  bool background = false;
  std::string shell = "auto";
  long long max_output = 6000;  // characters; 0 or less: all of it
};

Value run_shell(const Runtime& runtime, const ShellRequest& request);

Tool run_shell_tool();

// In registration order.
Family shell_tools();

}  // namespace tavrin::tools
