#include <fmt/format.h>

#include "core/paths.h"
#include "core/quote.h"
#include "stack/registry.h"
#include "tools/stack_setup/family.h"
#include "tools/update/family.h"

namespace tavrin::tools {

Value update_mcp_server(const Runtime& runtime, const operations::UpdateRequest& given, bool execute) {
  operations::UpdateRequest request = given;
  if (!request.base_url && !runtime.settings.base_url.empty()) request.base_url = runtime.settings.base_url;
  // Only servers this program knows: the name becomes a path under servers/
  // and previous/, and the updater's configure and start steps are theirs.
  if (request.name != "all" && !stack::get(request.name))
    return error_result(fmt::format("unknown server {} (known: {}, or 'all')", quoted_literal(request.name),
                                    operations::known_servers_text()));

  if (request.name == "all") {
    if (!execute) {
      const auto names = operations::installed_servers(runtime);
      if (names.empty())
        return error_result(fmt::format("nothing installed under {}", path_to_utf8(runtime.layout.servers_dir())));
      Value plans = Value::array();
      for (const auto& name : names) {
        operations::UpdateRequest one = request;
        one.name = name;
        plans.push_back(operations::update_plan(runtime, one));
      }
      return ok_result({{"action", "update-all"}, {"executed", false}, {"servers", plans}});
    }
    const Value done = operations::update_all(runtime, request);
    runtime.audit.record("update_mcp_server", {{"name", "all"}, {"execute", true}},
                         done["failed"].empty() ? "ok" : "error");
    return ok_result(done);
  }

  Value result = execute ? operations::update_execute(runtime, request) : operations::update_plan(runtime, request);
  if (result.contains("error") && result.value("steps", Value::array()).empty())
    return error_result(result["error"].get<std::string>(), {{"name", request.name}});
  runtime.audit.record("update_mcp_server", {{"name", request.name}, {"execute", execute}},
                       result.contains("error") ? "error" : "ok", execute ? "" : "dry-run");
  return answer_of(std::move(result));
}

Tool update_mcp_server_tool() {
  return {"update_mcp_server",
          "Replace an installed stack server's code with a newer one in place (or 'all' of them), keeping its "
          "virtual environment, .env and syntax's index; the old tree is set aside under previous/<name> and put "
          "back when a step fails. Restarts only what it stopped. Dry run by default: answers the plan.",
          {{"name", ParamType::text, "Server: onec, rowline, syntax, connector, or all", true},
           {"bundle_dir", ParamType::text, "Offline bundle directory with the new sources (vendor/servers)"},
           {"base_url", ParamType::text, "Release host whose wheelhouse the dependencies come from"},
           {"keep_venv", ParamType::boolean, "Carry the environment over (false: build it afresh)", false, true},
           {"reconfigure", ParamType::boolean, "Force (true) or suppress (false) the configure step"},
           {"start", ParamType::boolean, "Force or suppress the final start (default: restart what was running)"},
           {"execute", ParamType::boolean, "Actually update (default: plan only)", false, false}},
          true,
          [](const Runtime& runtime, const Args& args) {
            const auto bundle = args.optional_text("bundle_dir");
            const auto optional_flag = [&](const char* name) {
              return args.present(name) ? std::optional<bool>(args.flag(name)) : std::nullopt;
            };
            return update_mcp_server(runtime,
                                     {.name = args.text("name"),
                                      .bundle_dir = bundle ? std::optional(path_from_utf8(*bundle)) : std::nullopt,
                                      .base_url = args.optional_text("base_url"),
                                      .keep_venv = args.flag("keep_venv"),
                                      .reconfigure = optional_flag("reconfigure"),
                                      .start = optional_flag("start")},
                                     args.flag("execute"));
          },
          {.effect = Effect::changes,
           .stop = never_stopped("it swaps a server's code, and a swap cut short leaves the server without a working tree"),
           .needs = Needs::nothing,
           .title = "Update a stack server",
           .open_world = true,
           .classes = {{"name", ValueClass::server_name},
                       {"bundle_dir", ValueClass::path},
                       {"base_url", ValueClass::free_text}},
           .outputs = {{"name", OutputType::text},
                       {"action", OutputType::text},
                       {"executed", OutputType::boolean},
                       {"server_dir", OutputType::text},
                       {"previous", OutputType::text},
                       {"platform", OutputType::text},
                       {"deps_from", OutputType::text},
                       {"keeps", OutputType::list},
                       {"steps", OutputType::list},
                       {"rolled_back", OutputType::boolean},
                       {"stack_root", OutputType::text},
                       {"updated", OutputType::list},
                       {"failed", OutputType::list},
                       {"servers", OutputType::list}}}};
}

}  // namespace tavrin::tools
