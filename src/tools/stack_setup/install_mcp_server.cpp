#include "core/errors.h"
#include "core/paths.h"
#include "core/quote.h"
#include "core/url_credentials.h"
#include "stack/install_steps.h"
#include "stack/registry.h"
#include "stack/server_source.h"
#include "tools/stack_setup/family.h"
#include "tools/update/updater.h"

namespace tavrin::tools {
namespace {

// An empty text counts as not given: there is nothing to fetch from it.
std::optional<std::string> non_empty(const std::optional<std::string>& value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

Value install_mcp_server(const Runtime& runtime, const InstallRequest& request) {
  // The name becomes servers/<name>: a separator or ".." would put the
  // install (and its clean-up after a failure) anywhere under the stack root.
  if (!stack::is_plain_server_name(request.name))
    return error_result("not a server name: " + quoted_literal(request.name) +
                        " — a server name is one plain directory name under servers/ (letters, digits, '-', '_', "
                        "'.'; not beginning with '.')");

  const stack::ServerSpec* spec = stack::get(request.name);
  const auto server_dir = runtime.layout.servers_dir() / path_from_utf8(request.name);
  stack::InstallOptions options;
  options.repo = non_empty(request.repo);
  if (!options.repo && spec) options.repo = non_empty(spec->repo);
  if (auto source = non_empty(request.source_path)) options.source_path = path_from_utf8(*source);
  options.ref = non_empty(request.ref);
  options.install = request.install ? *request.install : spec ? spec->install : "editable";
  options.subdir = spec ? spec->subdir : "";
  options.find_links = non_empty(request.find_links);

  if (!options.repo && !options.source_path)
    return error_result("unknown server " + quoted_literal(request.name) +
                        ": pass repo= or source_path= (known: " + known_servers_text() + ")");

  // An update of this server killed half way has set its tree aside: it
  // comes back first, so an install never builds over (and a later update
  // never deletes) the real one.
  Value recovered = Value::array();
  if (spec && request.execute) recovered = finish_interrupted_update(runtime, request.name);
  else if (spec && update_interrupted(runtime, request.name))
    recovered.push_back({{"action", "recover"},
                         {"detail", "an interrupted update of " + request.name + " will be undone first"}});

  std::optional<std::string> warning;
  try {
    options.python_exe = stack::resolve_build_python(runtime);
  } catch (const TavrinError& failure) {
    if (request.execute)
      return recovered.empty() ? error_result(failure.what()) : error_result(failure.what(), {{"recovered", recovered}});
    warning = failure.what();
  }

  Value record;
  try {
    record = stack::install(server_dir, request.execute, options);
  } catch (const ValueError& failure) {
    return error_result(failure.what());
  }
  if (options.python_exe) record["build_python"] = *options.python_exe;
  if (warning) record["warning"] = *warning;

  const bool succeeded = !request.execute || record.value("success", false);
  runtime.audit.record("install_mcp_server",
                       {{"name", request.name},
                        {"repo", options.repo ? Value(mask_url_credentials(*options.repo)) : Value(nullptr)},
                        {"source_path", request.source_path ? Value(*request.source_path) : Value(nullptr)},
                        {"execute", request.execute}},
                       succeeded ? "ok" : "error", request.execute ? "" : "dry-run");

  Value result = {{"name", request.name}};
  if (!recovered.empty()) result["recovered"] = recovered;
  for (const auto& [key, value] : record.items()) result[key] = value;
  return ok_result(result);
}

Tool install_mcp_server_tool() {
  return {"install_mcp_server",
          "Install a stack server (onec, rowline, syntax, connector) under servers/<name>: fetch its code (a copy of "
          "source_path, else a shallow git clone of repo, the registry's by default), create its .venv and install its "
          "dependencies. Dry run by default: answers the exact plan. Never writes over an installed server; a failed "
          "install leaves no servers/<name> behind.",
          {{"name", ParamType::text,
            "Server name: onec, rowline, syntax, connector, or a custom one with repo/source_path", true},
           {"repo", ParamType::text, "Git URL to clone (default: the registry's)"},
           {"source_path", ParamType::text, "Local directory holding the server's tree; wins over repo"},
           {"ref", ParamType::text, "Branch or tag of repo"},
           {"install", ParamType::text, "editable or requirements (default: the registry's)"},
           {"find_links", ParamType::text, "Wheelhouse to install the dependencies from, with no package index"},
           {"execute", ParamType::boolean, "Actually install (default: plan only)", false, false}},
          true,
          [](const Runtime& runtime, const Args& args) {
            return install_mcp_server(runtime, {.name = args.text("name"),
                                                .repo = args.optional_text("repo"),
                                                .source_path = args.optional_text("source_path"),
                                                .ref = args.optional_text("ref"),
                                                .install = args.optional_text("install"),
                                                .find_links = args.optional_text("find_links"),
                                                .execute = args.flag("execute")});
          },
          {.effect = Effect::changes,
           .stop = stoppable_run(),
           .needs = Needs::nothing,
           .title = "Install a stack server",
           .open_world = true,
           .classes = {{"name", ValueClass::server_name},
                       {"repo", ValueClass::path},
                       {"source_path", ValueClass::path},
                       {"ref", ValueClass::platform_value},
                       {"install", ValueClass::plain_name},
                       {"find_links", ValueClass::path}},
           .outputs = {{"name", OutputType::text},
                       {"executed", OutputType::boolean},
                       {"success", OutputType::boolean},
                       {"server_dir", OutputType::text},
                       {"steps", OutputType::list},
                       {"build_python", OutputType::text},
                       {"warning", OutputType::text}}}};
}

}  // namespace tavrin::tools
