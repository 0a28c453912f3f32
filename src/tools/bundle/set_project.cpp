#include <fmt/format.h>

#include "core/fs_query.h"
#include "core/paths.h"
#include "core/project_name.h"
#include "install/settings_edit.h"
#include "stack/binding.h"
#include "stack/boot_autostart.h"
#include "stack/connector_config.h"
#include "stack/naming.h"
#include "stack/server_facts.h"
#include "stack/tavrin_service.h"
#include "tools/bundle/access_or_error.h"
#include "tools/bundle/stack_changes.h"

namespace tavrin::tools {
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
  const auto file = runtime.layout.tavrin_yaml();
  if (!exists_quietly(file))
    return {{"error", fmt::format("{} not found — this stack was never installed", path_to_utf8(file))}};
  // An unusable name throws here, before anything is written.
  const std::string slug = tavrin::slug(std::string(project));

  Settings& settings = runtime.settings;
  const std::string was = settings.project;
  const std::string old_entry = stack::boot::entry_name(settings);
  settings.project = slug;

  if (port_offset) {
    // A port the operator chose by hand stays; one that only ever followed
    // the offset follows it again.
    if (settings.port == kDefaultPort + settings.port_offset) {
      settings.port = kDefaultPort + *port_offset;
      install::set_key(file, "port", std::to_string(settings.port));
    }
    settings.port_offset = *port_offset;
    install::set_key(file, "port_offset", std::to_string(*port_offset));
  }
  install::set_key(file, "project", slug.empty() ? std::string("\"\"") : slug);

  Value renamed = Value::array();
  for (const auto name : kRelayed)
    if (stack::is_installed(runtime, name)) renamed.push_back(rename_server(runtime, std::string(name)));
  const auto tavrin = stack::register_tavrin(runtime);
  renamed.push_back({{"name", "tavrin"},
                     {"relay_name", tavrin.relay_name},
                     {"address", tavrin.address},
                     {"replaced", names_or_null(tavrin.replaced)},
                     {"service", stack::service_name(settings, settings.relay_name)}});

  // A reboot must not bring the stack up under a name the operator no
  // longer knows it by.
  const Value autostart = stack::boot::reapply(runtime, old_entry);
  runtime.audit.record("set_project", {{"from", text_or_null(was)}, {"to", text_or_null(slug)}});

  const std::string config = path_to_utf8(file);
  Value next = Value::array({fmt::format(
      "restart the stack so the connector re-reads its map: mcp-tavrin start --restart --config {}", config)});
  if (autostart.value("status", "") != "ok")
    next.push_back(fmt::format("re-create the boot entry as administrator: mcp-tavrin autostart --apply --config {} "
                               "(the old one, {}, still starts this stack under its previous name)",
                               config, old_entry));
  return {{"action", "set-project"},
          {"project", text_or_null(slug)},
          {"was", text_or_null(was)},
          {"config_file", config},
          {"renamed", renamed},
          {"autostart", autostart},
          {"next", next},
          {"access", access_or_error(runtime)}};
}

}  // namespace tavrin::tools
