/*
 * Stores the relay URL and token in the connector's own file and shows the outcome. Settings are
 * loaded first because the runtime built from them knows where that file lies; after the write,
 * the file is shown in redacted form together with the restart command.
 */
#include <fmt/format.h>

#include "app/command_settings.h"
#include "app/commands/commands.h"
#include "app/commands/printing.h"
#include "app/commands/relay_options.h"
#include "core/paths.h"
#include "runtime/runtime.h"
#include "stack/connector_config.h"
#include "stack/settings_file.h"

namespace tavrin::app::commands {

// `connector --relay-url <url> --token-stdin`: the relay settings without
// hand-editing the connector's file; the token is never printed.
int connector(const CommandLine& command) {
  const auto settings = load_command_settings(command);
  if (!settings) return 1;
  const auto runtime = open_runtime(*settings);
  const auto file = runtime->layout.connector_config();
  // With neither a URL nor a token there is nothing to write, and here that is an error.
  if (!write_relay(file, command.text("relay_url"), relay_token(command, "token", "token_stdin"))) {
    print_error("pass --relay-url and/or --token / --token-stdin");
    return 1;
  }
  print_yaml({{"connector_config", path_to_utf8(file)},
              {"config", stack::connector_config::redacted(file)},
              {"next", fmt::format("restart the stack so the connector re-reads it: mcp-tavrin start --restart {}",
                                   stack::settings_arguments_text(*runtime))}});
  return 0;
}

}  // namespace tavrin::app::commands
