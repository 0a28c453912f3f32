/*
 * Runs `profile set`; without `set` it prints the help to standard error and returns 2 before any
 * settings are loaded.
 */
#include <iostream>

#include "app/command_settings.h"
#include "app/commands/commands.h"
#include "app/commands/profile_set.h"

namespace tavrin::app::commands {

int profile(const CommandLine& command) {
  if (command.nested != "set") {
    std::cerr << profile_help() << std::flush;
    return 2;
  }
  const auto settings = load_command_settings(command);
  if (!settings) return 1;
  const auto runtime = open_runtime(*settings);
  return run_profile_set(command, *runtime);
}

}  // namespace tavrin::app::commands
