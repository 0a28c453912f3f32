/*
 * Plans or runs updates, either of the program itself or of a list of servers. Settings and
 * runtime come first, then the release host, which both branches use; --self returns before
 * servers are chosen. On the server path each name yields one answer, and the answers are printed
 * together as YAML. An error in any answer makes the exit code 1.
 */
#include <fmt/format.h>

#include "app/command_settings.h"
#include "app/commands/commands.h"
#include "app/commands/printing.h"
#include "app/commands/progress_line.h"
#include "core/logging.h"
#include "core/paths.h"
#include "install/self_update.h"
#include "operations/updater.h"
#include "runtime/runtime.h"
#include "stack/registry.h"
#include "stack/settings_file.h"

namespace tavrin::app::commands {

// `update [--server NAME]... [--all] [--self] [--execute]`: the updater's
// plans or runs for the installed servers, or the program's own executable.
int update(const CommandLine& command) {
  const auto settings = load_command_settings(command);
  if (!settings) return 1;
  log::set_root_level(settings->log_level);
  const auto runtime = open_runtime(*settings);

  // --base-url wins over the settings' line. With neither, --self is refused, while a server
  // request goes on with no host set.
  std::optional<std::string> release = command.text("base_url");
  if (!release && !settings->base_url.empty()) {
    release = settings->base_url;
    print_note("# release host from tavrin.yaml: " + *release);
  }
  const bool execute = command.flag("execute");

  if (command.flag("self")) {
    if (!release) {
      print_error("--self needs --base-url (the release host with manifest.json), or a base_url line in tavrin.yaml");
      return 1;
    }
    const auto result = install::self_update(
        {.base_url = *release, .execute = execute, .settings_arguments = stack::settings_arguments(*runtime)});
    print_yaml(result);
    return result.contains("error") ? 1 : 0;
  }

  std::vector<std::string> names;
  // --all beats --server, and giving neither means the same as --all.
  if (command.has("server") && !command.flag("all"))
    for (const auto& name : command.options["server"]) names.push_back(name.get<std::string>());
  else
    names = operations::installed_servers(*runtime);
  if (names.empty()) {
    print_error(fmt::format("nothing installed under {}", path_to_utf8(runtime->layout.servers_dir())));
    return 1;
  }
  // Refused before any file is touched: a name becomes a path under the
  // stack root.
  for (const auto& name : names)
    if (!stack::get(name)) {
      print_error(fmt::format("'{}' is not a known server: name onec, rowline, syntax or connector", name));
      return 1;
    }

  const auto bundle = command.text("bundle");
  nlohmann::ordered_json servers = nlohmann::ordered_json::array();
  {
    // The inner scope ends the progress line, ticker thread included, before the YAML is printed.
    ProgressLine progress;
    for (const auto& name : names) {
      operations::UpdateRequest request{
          .name = name,
          .bundle_dir = bundle ? std::optional(path_from_utf8(*bundle)) : std::nullopt,
          .base_url = release,
          .keep_venv = !command.flag("rebuild_venv")};
      if (execute) request.progress = progress.sink();
      servers.push_back(execute ? operations::update_execute(*runtime, request) : operations::update_plan(*runtime, request));
    }
  }
  print_yaml({{"servers", servers}});
  // Checked after the loop, so an error answer does not keep later servers from their turn: with
  // onec failed and rowline done, both are printed and the code is 1.
  for (const auto& answer : servers)
    if (answer.contains("error")) return 1;
  return 0;
}

}  // namespace tavrin::app::commands
