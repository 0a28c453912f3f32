#include "app/command_settings.h"
#include "app/commands/commands.h"
#include "app/commands/printing.h"
#include "app/commands/progress_line.h"
#include "core/logging.h"
#include "operations/stack_changes.h"
#include "runtime/runtime.h"

namespace tavrin::app::commands {

// `start [--restart]`: every installed server and the program's own, each
// outcome in the printed steps; exit 1 when any of them failed.
int start(const CommandLine& command) {
  const auto settings = load_command_settings(command);
  if (!settings) return 1;
  log::set_root_level(settings->log_level);
  const auto runtime = open_runtime(*settings);
  nlohmann::ordered_json result;
  {
    ProgressLine progress;
    result = operations::start_all(*runtime, progress.sink(), command.flag("restart"));
  }
  print_yaml(result);
  if (const auto access = result.find("access"); access != result.end()) print_access(*access);
  return any_step_failed(result) ? 1 : 0;
}

}  // namespace tavrin::app::commands
