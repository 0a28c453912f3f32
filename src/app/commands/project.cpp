#include "app/command_settings.h"
#include "app/commands/commands.h"
#include "app/commands/printing.h"
#include "core/errors.h"
#include "operations/stack_changes.h"
#include "runtime/runtime.h"

namespace tavrin::app::commands {

// `project --set <name> [--port-offset N]`: the stack renamed in place.
int project(const CommandLine& command) {
  // The offset is the change to make, not an override: the stack's current
  // offset stays in force until the change is made.
  CommandLine without_offset = command;
  const auto offset = command.integer("port_offset");
  without_offset.options.erase("port_offset");
  const auto settings = load_command_settings(without_offset);
  if (!settings) return 1;
  const auto runtime = open_runtime(*settings);

  nlohmann::ordered_json result;
  try {
    result = operations::set_project(*runtime, command.text("set").value_or(""),
                                            offset ? std::optional<int>(static_cast<int>(*offset)) : std::nullopt);
  } catch (const ProjectNameError& failure) {
    print_error(failure.what());
    return 1;
  }
  return print_change(std::move(result), "access");
}

}  // namespace tavrin::app::commands
