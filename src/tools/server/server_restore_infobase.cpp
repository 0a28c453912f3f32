#include <filesystem>

#include <fmt/format.h>

#include "core/paths.h"
#include "tools/server/family.h"
#include "tools/server/server_call.h"

namespace tavrin::tools {

Value server_restore_infobase(const Runtime& runtime, const ServerRestoreRequest& request) {
  auto opened = ServerCall::open(runtime, request.profile, request.platform_version, request.data_dir);
  if (auto* refusal = std::get_if<Value>(&opened)) return std::move(*refusal);
  const auto& call = std::get<ServerCall>(opened);

  // A dry run plans a restore from a file that may still be on its way to the host.
  std::error_code ignored;
  if (request.execute && !std::filesystem::exists(path_from_utf8(request.source), ignored))
    return error_result(fmt::format("source .dt not found: {}", request.source));

  const auto args = request.create_database
                        ? ibcmd_command({"infobase", "create"}, call.flags().infobase,
                                        {"--create-database", "--restore=" + request.source})
                        : ibcmd_command({"infobase", "restore"}, call.flags().infobase, {request.source});
  const auto restore = call.run("server_restore", args, request.execute, request.source);

  audit_call(runtime, "server_restore_infobase",
             {{"profile", request.profile}, {"create_database", request.create_database}, {"execute", request.execute}},
             request.execute, all_succeeded({{"restore", &restore}}));
  return ok_result(with_command_result(
      {{"profile", request.profile}, {"source", request.source}, {"create_database", request.create_database}}, restore));
}

Tool server_restore_infobase_tool() {
  return {"server_restore_infobase",
          "Load a client-server infobase from a .dt file with ibcmd, overwriting it; with create_database the"
          " database is created first and restored into. Dry run by default; needs a server profile and the 1C"
          " server components.",
          {
              profile_param(),
              {"source", ParamType::text, "The .dt file to load (looked for only when executing)", true},
              {"create_database", ParamType::boolean, "Create the database first, then restore into it", false, false},
              data_dir_param(),
              platform_version_param(),
              execute_param(),
          },
          true,
          [](const Runtime& runtime, const Args& args) {
            return server_restore_infobase(runtime, {.profile = args.text("profile"),
                                                     .source = args.text("source"),
                                                     .create_database = args.flag("create_database"),
                                                     .data_dir = args.optional_text("data_dir"),
                                                     .platform_version = args.optional_text("platform_version"),
                                                     .execute = args.flag("execute")});
          },
          {.effect = Effect::destroys,
           .stop = never_stopped("it restores an infobase, and a restore cut short leaves the infobase unusable"),
           .needs = Needs::profile,
           .title = "Restore a server infobase with ibcmd",
           .outputs = command_run_outputs({{"source", OutputType::text},
                                           {"create_database", OutputType::boolean},
                                           {"artifact", OutputType::text}})}};
}

}  // namespace tavrin::tools
