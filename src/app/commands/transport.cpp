#include "app/command_settings.h"
#include "app/commands/commands.h"
#include "app/commands/printing.h"
#include "runtime/runtime.h"
#include "tools/bundle/stack_changes.h"

namespace tavrin::app::commands {

// `transport --set <name>`: the settings line changed, the new addresses shown.
int transport(const CommandLine& command) {
  const auto settings = load_command_settings(command);
  if (!settings) return 1;
  const auto runtime = open_runtime(*settings);
  return print_change(tools::set_transport(*runtime, command.text("set").value_or("")), "addresses");
}

}  // namespace tavrin::app::commands
