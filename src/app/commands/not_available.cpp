/*
 * Answers for a subcommand that has no implementation: a settings failure is reported first, and
 * the exit code is 1 either way.
 */
#include <fmt/format.h>

#include "app/command_settings.h"
#include "app/commands/commands.h"

namespace tavrin::app::commands {

int not_available(const CommandLine& command) {
  if (!load_command_settings(command)) return 1;
  print_error(fmt::format("'{}' is not available in this build yet", command.subcommand));
  return 1;
}

}  // namespace tavrin::app::commands
