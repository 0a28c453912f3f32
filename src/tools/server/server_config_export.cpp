#include <filesystem>

#include "core/paths.h"
#include "sources/onec_configs.h"
#include "tools/common.h"
#include "tools/dump_places.h"
#include "tools/server/family.h"
#include "tools/server/server_call.h"

namespace tavrin::tools {

Value server_config_export(const Runtime& runtime, const ServerConfigExportRequest& request) {
  auto opened = ServerCall::open(runtime, request.profile, request.platform_version, request.data_dir);
  if (auto* refusal = std::get_if<Value>(&opened)) return std::move(*refusal);
  const auto& call = std::get<ServerCall>(opened);

  const std::string slug = source_slug(given(request.slug) ? *request.slug : request.profile);
  // A slug registered elsewhere is exported where it is registered: a new
  // export never moves one the operator keeps outside the stack root.
  const auto config_file = runtime.layout.onec_configs_yaml();
  const auto registered = sources::registered_path(config_file, slug);
  const std::string config_dir =
      registered ? path_to_utf8(stack_path(runtime, *registered)) : path_to_utf8(runtime.layout.config_source_dir(slug));
  // A registered export is the reference loads build work trees from: never
  // in a tree the program rebuilds.
  if (auto problem = dump_place_problem(runtime, path_from_utf8(config_dir))) return error_result(*problem);

  const auto args = ibcmd_command({"infobase", "config", "export"}, call.flags().infobase, {config_dir});
  if (request.execute) std::filesystem::create_directories(path_from_utf8(config_dir));
  const auto exported = call.run("server_config_export", args, request.execute, config_dir);

  std::optional<sources::Registration> registration;
  if (request.execute && exported.success.value_or(false) && request.register_export)
    registration = sources::upsert_onec_config(config_file, slug, config_dir);

  audit_call(runtime, "server_config_export",
             {{"profile", request.profile}, {"slug", slug}, {"execute", request.execute}}, request.execute,
             all_succeeded({{"export", &exported}}));
  Value fields = with_command_result({{"profile", request.profile}, {"slug", slug}, {"config_dir", config_dir}}, exported);
  if (registration)
    fields["registered"] = {{"action", registration->action}, {"config_file", path_to_utf8(config_file)}};
  return ok_result(fields);
}

Tool server_config_export_tool() {
  return {"server_config_export",
          "Export the configuration of a client-server infobase to XML files (hierarchical) with ibcmd, for the"
          " onec metadata server, and register the export in onec.configs.yaml. Dry run by default (it registers"
          " nothing); needs a server profile and the 1C server components.",
          {
              profile_param(),
              {"slug", ParamType::text,
               "Name of the configuration at the onec server (default the profile name); the export goes to"
               " data/configs/<slug> unless the slug is registered elsewhere"},
              {"register", ParamType::boolean, "Register the export in onec.configs.yaml once it succeeded", false,
               true},
              data_dir_param(),
              platform_version_param(),
              execute_param(),
          },
          true,
          [](const Runtime& runtime, const Args& args) {
            return server_config_export(runtime, {.profile = args.text("profile"),
                                                  .slug = args.optional_text("slug"),
                                                  .register_export = args.flag("register"),
                                                  .data_dir = args.optional_text("data_dir"),
                                                  .platform_version = args.optional_text("platform_version"),
                                                  .execute = args.flag("execute")});
          },
          {.effect = Effect::reads,
           .stop = stoppable_run(),
           .needs = Needs::profile,
           .title = "Export a server configuration",
           .outputs = command_run_outputs({{"slug", OutputType::text},
                                           {"config_dir", OutputType::text},
                                           {"artifact", OutputType::text},
                                           {"registered", OutputType::mapping}})}};
}

}  // namespace tavrin::tools
