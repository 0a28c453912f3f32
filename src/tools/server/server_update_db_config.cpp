#include "tools/server/family.h"
#include "tools/server/server_call.h"

namespace tavrin::tools {

Value server_update_db_config(const Runtime& runtime, const ServerUpdateDbConfigRequest& request) {
  auto opened = ServerCall::open(runtime, request.profile, request.platform_version, request.data_dir);
  if (auto* refusal = std::get_if<Value>(&opened)) return std::move(*refusal);
  const auto& call = std::get<ServerCall>(opened);

  const bool one_extension = given(request.extension);
  auto args = ibcmd_command({"infobase", "config", "apply"}, call.flags().infobase);
  if (one_extension) args.push_back("--extension=" + *request.extension);
  args.push_back("--force");
  const auto apply = call.run("server_update_db", args, request.execute);

  const Value extension = one_extension ? Value(*request.extension) : Value(nullptr);
  audit_call(runtime, "server_update_db_config",
             {{"profile", request.profile}, {"extension", extension}, {"execute", request.execute}}, request.execute,
             all_succeeded({{"apply", &apply}}));
  return ok_result(with_command_result(
      {{"profile", request.profile}, {"extension", one_extension ? *request.extension : "(main)"}}, apply));
}

Tool server_update_db_config_tool() {
  return {"server_update_db_config",
          "Apply the loaded configuration of a client-server infobase, or one extension, to its database with"
          " ibcmd (--force). Dry run by default; needs a server profile and the 1C server components.",
          {
              profile_param(),
              {"extension", ParamType::text, "Apply this extension instead of the main configuration"},
              data_dir_param(),
              platform_version_param(),
              execute_param(),
          },
          true,
          [](const Runtime& runtime, const Args& args) {
            return server_update_db_config(runtime, {.profile = args.text("profile"),
                                                     .extension = args.optional_text("extension"),
                                                     .data_dir = args.optional_text("data_dir"),
                                                     .platform_version = args.optional_text("platform_version"),
                                                     .execute = args.flag("execute")});
          },
          {.effect = Effect::changes,
           .stop = never_stopped("it updates an infobase, and an update cut short can leave the infobase broken"),
           .needs = Needs::profile,
           .title = "Apply a server infobase's configuration",
           .idempotent = true,
           .outputs = command_run_outputs({{"extension", OutputType::text}})}};
}

}  // namespace tavrin::tools
