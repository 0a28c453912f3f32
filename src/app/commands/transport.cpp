#include "app/command_settings.h"
#include "app/commands/commands.h"
#include "app/commands/printing.h"
#include "operations/stack_changes.h"
#include "runtime/runtime.h"

namespace tavrin::app::commands {

// `transport --set <name>`: the settings line changed, the new addresses shown.
int transport(const CommandLine& command) {
  const auto settings = load_command_settings(command);
  if (!settings) return 1;
  const auto runtime = open_runtime(*settings);
  return print_change(operations::set_transport(*runtime, command.text("set").value_or("")), "addresses");
}

}  // namespace tavrin::app::commands
