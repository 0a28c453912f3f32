#include <exception>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/fs_query.h"
#include "core/paths.h"
#include "core/project_name.h"
#include "install/settings_edit.h"
#include "operations/access_or_error.h"
#include "operations/stack_changes.h"
#include "stack/binding.h"
#include "stack/boot_autostart.h"
#include "stack/connector_config.h"
#include "stack/naming.h"
#include "stack/server_facts.h"
#include "stack/settings_file.h"
#include "stack/tavrin_service.h"

namespace tavrin::operations {
namespace {

constexpr std::array<std::string_view, 3> kRelayed = {"onec", "rowline", "syntax"};

Value text_or_null(const std::string& text) { return text.empty() ? Value() : Value(text); }

Value names_or_null(const std::vector<std::string>& names) { return names.empty() ? Value() : Value(names); }

// The server's registration under its relay name of the new project; the
// names it had before are dropped.
Value rename_server(const Runtime& runtime, const std::string& name) {
  const Settings& settings = runtime.settings;
  const std::string relay = stack::relay_name(settings, name);
  const auto port = stack::port_for(settings, name);
  const std::string address = stack::url(stack::advertise_host(settings), port.value_or(0));
  const auto file = runtime.layout.connector_config();
  stack::connector_config::upsert_server(file, relay, address, stack::project_of(settings));
  const auto replaced = stack::connector_config::drop_aliases(file, name, relay);
  return {{"name", name},
          {"relay_name", relay},
          {"address", address},
          {"replaced", names_or_null(replaced)},
          {"service", stack::service_name(settings, name)}};
}

}  // namespace

Value set_project(Runtime& runtime, std::string_view project, std::optional<int> port_offset) {
  const auto file = stack::settings_file(runtime);
  if (!exists_quietly(file))
    return {{"error", fmt::format("{} not found — this stack was never installed", path_to_utf8(file))}};
  // An unusable name throws here, before anything is written.
  const std::string slug = tavrin::slug(std::string(project));
  // A connector map that cannot be read refuses the change before anything
  // is written: the settings must not name a project whose relay names
  // could never be registered.
  const auto connector_file = runtime.layout.connector_config();
  try {
    stack::connector_config::load(connector_file);
  } catch (const std::exception& failure) {
    return {{"error", fmt::format("the connector map cannot be read, so nothing was changed: {}", failure.what())}};
  }

  Settings& settings = runtime.settings;
  const std::string was = settings.project;
  const std::string old_entry = stack::boot::entry_name(settings);
  const std::string config = path_to_utf8(file);

  // What is done so far, so that a step failing after all these checks says
  // exactly what changed and what did not.
  std::vector<std::string> lines;       // written into the settings file
  std::vector<std::string> registered;  // relay names written into the map
  const auto write_line = [&](std::string_view key, const std::string& value) {
    install::set_key(file, key, value);
    lines.push_back(fmt::format("{}: {}", key, value));
  };
  Value renamed = Value::array();
  try {
    if (port_offset) {
      // A port the operator chose by hand stays; one that only ever followed
      // the offset follows it again.
      if (settings.port == kDefaultPort + settings.port_offset) {
        write_line("port", std::to_string(kDefaultPort + *port_offset));
        settings.port = kDefaultPort + *port_offset;
      }
      write_line("port_offset", std::to_string(*port_offset));
      settings.port_offset = *port_offset;
    }
    write_line("project", slug);
    settings.project = slug;

    for (const auto name : kRelayed) {
      if (!stack::is_installed(runtime, name)) continue;
      renamed.push_back(rename_server(runtime, std::string(name)));
      registered.push_back(renamed.back()["relay_name"].get<std::string>());
    }
    const auto tavrin = stack::register_tavrin(runtime);
    registered.push_back(tavrin.relay_name);
    renamed.push_back({{"name", "tavrin"},
                       {"relay_name", tavrin.relay_name},
                       {"address", tavrin.address},
                       {"replaced", names_or_null(tavrin.replaced)},
                       {"service", stack::service_name(settings, settings.relay_name)}});
  } catch (const std::exception& failure) {
    runtime.audit.record("set_project", {{"from", text_or_null(was)}, {"to", text_or_null(slug)}}, "error",
                         failure.what());
    const std::string map = fmt::format("the connector map {}", path_to_utf8(connector_file));
    std::vector<std::string> changed;
    std::vector<std::string> not_changed;
    if (lines.empty()) not_changed.push_back(fmt::format("the settings file {}", config));
    else changed.push_back(fmt::format("the settings file {} ({})", config, fmt::join(lines, ", ")));
    if (registered.empty()) not_changed.push_back(map);
    else changed.push_back(fmt::format("{} (registered: {}; the rest not)", map, fmt::join(registered, ", ")));
    not_changed.push_back(fmt::format("the boot entry ({})", old_entry));
    std::string message = fmt::format("changing the project to {} failed: {}. ", slug.empty() ? "none" : "'" + slug + "'",
                                      failure.what());
    if (changed.empty()) message += "Nothing was changed.";
    else message += fmt::format("Changed: {}. Not changed: {}. Run the same command again once the cause is fixed.",
                                fmt::join(changed, "; "), fmt::join(not_changed, "; "));
    return {{"error", message},
            {"project", text_or_null(settings.project)},
            {"was", text_or_null(was)},
            {"config_file", config},
            {"changed", changed},
            {"not_changed", not_changed},
            {"renamed", renamed}};
  }

  // A reboot must not bring the stack up under a name the operator no
  // longer knows it by.
  const Value autostart = stack::boot::reapply(runtime, old_entry);
  runtime.audit.record("set_project", {{"from", text_or_null(was)}, {"to", text_or_null(slug)}});

  const std::string selection = stack::settings_arguments_text(runtime);
  Value next = Value::array({fmt::format(
      "restart the stack so the connector re-reads its map: mcp-tavrin start --restart {}", selection)});
  if (autostart.value("status", "") != "ok")
    next.push_back(fmt::format("re-create the boot entry as administrator: mcp-tavrin autostart --apply {} "
                               "(the old one, {}, still starts this stack under its previous name)",
                               selection, old_entry));
  return {{"action", "set-project"},
          {"project", text_or_null(slug)},
          {"was", text_or_null(was)},
          {"config_file", config},
          {"renamed", renamed},
          {"autostart", autostart},
          {"next", next},
          {"access", access_or_error(runtime)}};
}

}  // namespace tavrin::operations
