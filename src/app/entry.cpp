#include "app/entry.h"

#include <cstdio>
#include <exception>
#include <iostream>

#include <fmt/format.h>

#include "app/console.h"
#include "core/errors.h"
#include "core/logging.h"
#include "install/version.h"
#include "secrets/profile_cli.h"
#include "secrets/secrets_env.h"

namespace tavrin::app {
namespace {

void print_error(std::string_view message) {
  std::fflush(stdout);
  std::fputs(fmt::format("ERROR: {}\n", message).c_str(), stderr);
  std::fflush(stderr);
}

// Subcommands whose drivers are not part of this build yet: they parse fully
// and then say so honestly.
int not_available(std::string_view what) {
  print_error(fmt::format("'{}' is not available in this build yet", what));
  return 1;
}

int serve(const CommandLine& command, const EntryHooks& hooks) {
  auto settings = load_command_settings(command);
  if (!settings) return 1;
  log::set_root_level(settings->log_level);

  mcp::ServerOptions options;
  options.extra_tools = hooks.extra_tools;
  if (hooks.heartbeat_interval) options.heartbeat_interval = *hooks.heartbeat_interval;
  auto server = mcp::create_server(*settings, std::move(options));
  return server->serve();
}

int dispatch(const CommandLine& command, const EntryHooks& hooks) {
  if (command.version) {
    print_block(version::render(version::describe()));
    return 0;
  }
  if (command.subcommand.empty()) return serve(command, hooks);

  if (command.subcommand == "profile") {
    if (command.nested != "set") {
      std::cerr << profile_help() << std::flush;
      return 2;
    }
    const auto settings = load_command_settings(command);
    if (!settings) return 1;
    return run_profile_set(command, *settings);
  }
  if (command.subcommand == "secrets-env")
    return secrets_env::run_on_stdio(command.text("config"), command.text("stack_root"));

  if (!load_command_settings(command)) return 1;
  return not_available(command.subcommand);
}

}  // namespace

SettingsOverrides overrides_of(const CommandLine& command) {
  SettingsOverrides overrides;
  overrides.stack_root = command.text("stack_root");
  overrides.project = command.text("project");
  overrides.port_offset = command.integer("port_offset");
  overrides.secret_backend = command.text("secret_backend");
  overrides.transport = command.text("transport");
  overrides.host = command.text("host");
  overrides.bind_host = command.text("bind_host");
  overrides.port = command.integer("port");
  overrides.log_level = command.text("log_level");
  return overrides;
}

std::optional<Settings> load_command_settings(const CommandLine& command) {
  const auto config = command.text("config");
  const auto overrides = overrides_of(command);
  if (!config && overrides.stack_root) {
    if (auto own = stack_settings_file(*overrides.stack_root)) {
      std::fputs(fmt::format("# settings from {}\n", own->string()).c_str(), stderr);
      std::fflush(stderr);
    }
  }
  try {
    std::optional<std::filesystem::path> config_path;
    if (config) config_path = *config;
    return load_settings(config_path, overrides);
  } catch (const std::exception& failure) {
    print_error(failure.what());
    return std::nullopt;
  }
}

int run(const std::vector<std::string>& args, const EntryHooks& hooks) {
  prepare_console_streams();
  auto parsed = parse_command_line(args, std::cout, std::cerr);
  if (!parsed.command) {
    std::cout.flush();
    return parsed.exit_code;
  }
  try {
    return dispatch(*parsed.command, hooks);
  } catch (const std::exception& failure) {
    print_error(failure.what());
    return 1;
  }
}

}  // namespace tavrin::app
