/*
 * Plans or carries out the installation of one named profile for one project. The port and the
 * project are settled before open_runtime, because the runtime is built from those settings; the
 * relay options are stored next, and the bundle request is then planned or executed. The result is
 * printed as YAML in both cases.
 */
#include <fmt/format.h>

#include "app/command_settings.h"
#include "app/commands/commands.h"
#include "app/commands/printing.h"
#include "app/commands/progress_line.h"
#include "app/commands/relay_options.h"
#include "core/logging.h"
#include "core/paths.h"
#include "install/install_profiles.h"
#include "operations/installer.h"
#include "runtime/runtime.h"

namespace tavrin::app::commands {
namespace {

// The program's own port follows the offset once, when the install writes
// it: a port chosen by hand, or one already shifted, is final.
void apply_port_offset(Settings& settings, const CommandLine& command) {
  // Three conditions guard the shift: an offset exists, --port was not given, and the port still
  // equals the default. With an offset of 100 the port becomes kDefaultPort + 100; on a later run
  // that reads this shifted port back, the last condition fails, so it is not shifted twice.
  if (settings.port_offset != 0 && !command.has("port") && settings.port == kDefaultPort)
    settings.port = kDefaultPort + settings.port_offset;
}

}  // namespace

// `install --profile <name>`: the installer's plan, or with --execute the
// installation itself; every step's outcome is in the printed result.
int install(const CommandLine& command) {
  auto settings = load_command_settings(command);
  if (!settings) return 1;
  apply_port_offset(*settings, command);
  if (settings->project.empty()) {
    print_error(
        "--project is required: one installation serves one project, and its name prefixes every relay name "
        "(<project>-onec, <project>-rowline, <project>-tavrin). Pass --project <latin-name>.\n"
        "       An existing stack installed without one: mcp-tavrin project --set <name> --config <tavrin.yaml>");
    return 1;
  }
  log::set_root_level(settings->log_level);
  const auto runtime = open_runtime(*settings);
  // The result is ignored on purpose of optional use: unlike in `connector`, an install without
  // relay options is valid.
  write_relay(runtime->layout.connector_config(), command.text("relay_url"),
              relay_token(command, "relay_token", "relay_token_stdin"));

  const std::string name = command.text("profile").value_or("");
  const install::Profile* profile = install::install_profile(name);
  if (!profile) {
    print_error(install::unknown_profile_message(name));
    return 1;
  }
  const auto bundle = command.text("bundle");
  operations::BundleRequest request{.profile = name,
                                           .bundle_dir = bundle ? std::optional(path_from_utf8(*bundle)) : std::nullopt,
                                           .base_url = command.text("base_url"),
                                           .start = command.flag("start"),
                                           .autostart = !command.flag("no_autostart")};
  nlohmann::ordered_json result;
  if (command.flag("execute")) {
    // Must outlive bundle_execute, which is handed its sink through the request.
    ProgressLine progress;
    request.progress = progress.sink();
    result = operations::bundle_execute(*runtime, *profile, request);
  } else {
    result = operations::bundle_plan(*runtime, *profile, request);
  }
  print_yaml(result);
  if (const auto access = result.find("access"); access != result.end()) print_access(*access);
  // A plan exits 0 even when it lists errors; only an executed install turns a failed step into
  // exit code 1.
  return command.flag("execute") && any_step_failed(result) ? 1 : 0;
}

}  // namespace tavrin::app::commands
