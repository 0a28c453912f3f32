#include "stack/service_definition.h"

#include <vector>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/paths.h"
#include "core/quote.h"
#include "core/text.h"
#include "stack/systemd_words.h"

namespace tavrin::stack::service {
namespace {

namespace fs = std::filesystem;

// A value with a line break would add a line of its own to the unit (another
// ExecStart, say) or a command of its own to the operator's console.
void refuse_in_unit(std::string_view what, std::string_view value) {
  if (holds_line_break(value))
    throw ValueError(fmt::format(
        "cannot write {} {} into the systemd unit: it holds a line break, which would start a line of its own there",
        what, quoted_literal(value)));
}

void refuse_in_nssm(std::string_view what, std::string_view value) {
  if (holds_line_break(value))
    throw ValueError(fmt::format(
        "cannot write {} {} into the NSSM commands: it holds a line break, which would start a line of its own there",
        what, quoted_literal(value)));
  if (value.find('"') != std::string_view::npos)
    throw ValueError(fmt::format(
        "cannot write {} {} into the NSSM commands: it holds a double quote, which no Windows path and no quoted cmd "
        "argument can carry",
        what, quoted_literal(value)));
}

// A value in double quotes for a cmd line whose program splits it the C
// runtime's way: backslashes just before the closing quote are doubled, or
// the last one would escape the quote.
std::string cmd_quoted(std::string_view value) {
  std::string quoted = "\"";
  quoted.append(value);
  const auto kept = value.find_last_not_of('\\');
  const std::size_t trailing = kept == std::string_view::npos ? value.size() : value.size() - kept - 1;
  quoted.append(trailing, '\\');
  quoted += '"';
  return quoted;
}

// An argument of the NSSM install command: quoted when it holds a blank or a
// character cmd would read as an operator; as it is otherwise.
std::string cmd_argument(std::string_view value) {
  if (value.empty() || value.find_first_of(" \t&|<>^") != std::string_view::npos) return cmd_quoted(value);
  return std::string(value);
}

}  // namespace

Json autostart_definition(std::string_view name, const proc::Argv& command, const fs::path& working_dir,
                          std::string_view os_name, std::optional<std::string> service_name) {
  const std::string service = service_name ? *service_name : "mcp-" + std::string(name);
  const std::string directory = path_to_utf8(working_dir);
  Json definition;
  if (os_name == "windows") {
    for (const auto& argument : command) refuse_in_nssm("the argument", argument);
    refuse_in_nssm("the working directory", directory);
    refuse_in_nssm("the service name", service);
    const std::string program = command.empty() ? std::string() : command.front();
    std::string install = fmt::format("nssm install {} {}", service, cmd_quoted(program));
    for (std::size_t i = 1; i < command.size(); ++i) install += " " + cmd_argument(command[i]);
    const std::string log = cmd_quoted(fmt::format("{}\\{}.out.log", directory, name));
    definition["manager"] = "nssm";
    definition["service"] = service;
    definition["commands"] = {
        install,
        fmt::format("nssm set {} AppDirectory {}", service, cmd_quoted(directory)),
        fmt::format("nssm set {} AppStdout {}", service, log),
        fmt::format("nssm set {} AppStderr {}", service, log),
        fmt::format("nssm start {}", service),
    };
    return definition;
  }
  const auto generic = working_dir.generic_u8string();
  const std::string forward(generic.begin(), generic.end());
  for (const auto& argument : command) refuse_in_unit("the argument", argument);
  refuse_in_unit("the working directory", forward);
  refuse_in_unit("the service name", service);
  const std::vector<std::string> lines = {
      "[Unit]",
      fmt::format("Description={} (1C MCP stack)", without_specifiers(service)),
      "After=network.target",
      "",
      "[Service]",
      fmt::format("WorkingDirectory={}", without_specifiers(forward)),
      fmt::format("ExecStart={}", exec_start(command)),
      "Restart=on-failure",
      "",
      "[Install]",
      "WantedBy=default.target",
  };
  std::string unit;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) unit += '\n';
    unit += lines[i];
  }
  definition["manager"] = "systemd";
  definition["service"] = service;
  definition["unit_file"] = fmt::format("/etc/systemd/system/{}.service", service);
  definition["unit"] = std::move(unit);
  return definition;
}

}  // namespace tavrin::stack::service
