#include "app/command_settings.h"
#include "app/commands/commands.h"
#include "app/commands/printing.h"
#include "runtime/runtime.h"
#include "stack/boot_autostart.h"

namespace tavrin::app::commands {

// `autostart [--apply | --remove]`: the stack's boot entry; without a flag,
// what it would be and whether it exists. --remove wins over --apply.
int autostart(const CommandLine& command) {
  const auto settings = load_command_settings(command);
  if (!settings) return 1;
  const auto runtime = open_runtime(*settings);
  nlohmann::ordered_json result;
  if (command.flag("remove")) {
    result = stack::boot::remove(*runtime);
  } else if (command.flag("apply")) {
    result = stack::boot::apply(*runtime);
  } else {
    result = stack::boot::plan(*runtime);
    result.update(stack::boot::status(*runtime));
  }
  print_yaml(result);
  return result.value("status", "") == "error" ? 1 : 0;
}

}  // namespace tavrin::app::commands
