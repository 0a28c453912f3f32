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
  auto result = tools::set_transport(*runtime, command.text("set").value_or(""));
  if (result.contains("error")) {
    print_error(result["error"].get<std::string>());
    return 1;
  }
  const auto addresses = result["addresses"];
  result.erase("addresses");
  print_yaml(result);
  print_access(addresses);
  return 0;
}

}  // namespace tavrin::app::commands
