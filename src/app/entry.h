// The program's entry: parse the command line, then `--version`, an operator
// subcommand, or the serve path. Returns the process exit code.
#pragma once

#include <string>
#include <vector>

#include "app/server.h"

namespace tavrin::app {

int run(const std::vector<std::string>& args, const EntryHooks& hooks = {});

}  // namespace tavrin::app
