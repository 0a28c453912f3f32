#include "tools/stack_setup/family.h"

namespace tavrin::tools {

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
            return operations::install_mcp_server(runtime, {.name = args.text("name"),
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
