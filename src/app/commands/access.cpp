#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "app/command_settings.h"
#include "app/commands/commands.h"
#include "app/commands/printing.h"
#include "app/console.h"
#include "app/terminal.h"
#include "core/paths.h"
#include "runtime/runtime.h"
#include "stack/access_report.h"
#include "stack/direct_access.h"

namespace tavrin::app::commands {
namespace {

namespace direct_access = stack::direct_access;

void note(const std::string& line) { print_note("# " + line); }

// The operator's token work: a new token on request, then the one in force
// alone on standard output for scripts. Gives the exit code.
int token_work(const CommandLine& command, const Runtime& runtime) {
  const auto file = path_to_utf8(runtime.layout.http_token());
  try {
    if (command.flag("rotate_token")) {
      direct_access::rotate_token(runtime.layout);
      runtime.audit.record("access_rotate_token", nullptr, "ok", "direct access token replaced at the console");
      note(fmt::format("new access token in {}; a running tavrin refuses the old one from now on", file));
    }
    if (!command.flag("show_token")) {
      if (direct_access::current_token(runtime.layout)->origin == direct_access::TokenOrigin::environment)
        note(fmt::format("{} is set here and wins over the file wherever it is set", direct_access::kTokenVariable));
      return 0;
    }
    const auto ensured = direct_access::ensure_token(runtime.layout);
    if (ensured.created) note(fmt::format("created the access token in {}", file));
    if (ensured.token.origin == direct_access::TokenOrigin::environment)
      note(fmt::format("the token of {}, not the one in {}", direct_access::kTokenVariable, file));
    std::fputs((ensured.token.value + "\n").c_str(), stdout);
    return 0;
  } catch (const std::filesystem::filesystem_error& failure) {
    print_error(fmt::format("cannot keep the access token: {}", failure.what()));
    return 1;
  }
}

}  // namespace

int access(const CommandLine& command) {
  const auto settings = load_command_settings(command);
  if (!settings) return 1;
  const auto runtime = open_runtime(*settings);
  if (command.flag("rotate_token") || command.flag("show_token")) return token_work(command, *runtime);

  const auto report = stack::access_report::report(*runtime);
  if (command.flag("yaml")) {
    print_yaml(report);
    return 0;
  }
  print_block(stack::access_report::render(report));

  // The header itself only here, on the operator's own console: the report
  // travels further (tool answers, installer results) and never carries it.
  const auto& own = report["servers"].back();
  if (!own.value("token_required", false)) return 0;
  const auto token = direct_access::current_token(runtime->layout);
  if (!token) {
    print_block("\nТокена прямого доступа ещё нет: он создаётся при первом запуске\n"
                "или командой mcp-tavrin access --show-token.");
    return 0;
  }
  // A file or a pipe keeps what it is given and hands it on (this block is
  // what operators paste to agents), so the token goes only to a terminal.
  if (!stdout_is_terminal()) {
    print_block("\nrun `mcp-tavrin access --show-token` to print the token");
    return 0;
  }
  print_block("\nЗаголовок для прямого подключения с другого хоста (не передавайте его агенту в чат):\n"
              "  Authorization: Bearer " + token->value);
  return 0;
}

}  // namespace tavrin::app::commands
