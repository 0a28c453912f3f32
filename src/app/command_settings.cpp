/*
 * Turns a parsed command line into the settings in force, and holds the two writers to standard
 * error. load_command_settings gathers the given options as overrides, tells the operator when the
 * stack's own settings file was found, then loads. An exception from the loading becomes an ERROR
 * line and an empty result, so a caller only has to test the optional.
 */
#include "app/command_settings.h"

#include <cstdio>
#include <exception>
#include <filesystem>

#include <fmt/format.h>

#include "core/paths.h"

namespace tavrin::app {

void print_error(std::string_view message) {
  // Flushed first so that, when both streams end in one console or file, the error stands after
  // the output it follows.
  std::fflush(stdout);
  std::fputs(fmt::format("ERROR: {}\n", message).c_str(), stderr);
  std::fflush(stderr);
}

void print_note(std::string_view line) {
  std::fflush(stdout);
  std::fputs(fmt::format("{}\n", line).c_str(), stderr);
  std::fflush(stderr);
}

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
  // An explicit --config skips this notice. It goes to standard error, so YAML on standard output
  // stays parseable.
  if (!config && overrides.stack_root) {
    if (auto own = stack_settings_file(*overrides.stack_root)) {
      std::fputs(fmt::format("# settings from {}\n", path_to_utf8(*own)).c_str(), stderr);
      std::fflush(stderr);
    }
  }
  try {
    std::optional<std::filesystem::path> config_path;
    // The command line is UTF-8 on every system; a path made from those bytes
    // as they are would read them in Windows' ANSI code page.
    if (config) config_path = path_from_utf8(*config);
    return load_settings(config_path, overrides);
  } catch (const std::exception& failure) {
    print_error(failure.what());
    return std::nullopt;
  }
}

}  // namespace tavrin::app
