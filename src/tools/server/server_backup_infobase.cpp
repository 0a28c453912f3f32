/*
 * Dumps the database of a server profile to a .dt file with a single ibcmd run and declares this
 * as a tool. The request passes through ServerCall::open, which gives either a ready call or a
 * finished error answer. A ready call supplies the flags and makes the run, real or dry. Its
 * outcome is audited once and merged into the answer.
 */
#include <fmt/format.h>

#include "core/paths.h"
#include "tools/common.h"
#include "tools/server/family.h"
#include "tools/server/server_call.h"

namespace tavrin::tools {

Value server_backup_infobase(const Runtime& runtime, const ServerBackupRequest& request) {
  auto opened = ServerCall::open(runtime, request.profile, request.platform_version, request.data_dir);
  // Past this line the variant can only hold a ServerCall, so the std::get below cannot throw.
  if (auto* refusal = std::get_if<Value>(&opened)) return std::move(*refusal);
  const auto& call = std::get<ServerCall>(opened);

  // An empty dest counts as absent and gets the default name too.
  const std::string dest =
      given(request.dest) ? *request.dest
                          : path_to_utf8(runtime.layout.backups_dir() /
                                         path_from_utf8(fmt::format("{}-{}.dt", slugify(request.profile), timestamp())));
  const auto args = ibcmd_command({"infobase", "dump"}, call.flags().dump, {dest});
  // The directories must exist before the run that uses them; a dry run creates neither.
  if (request.execute) {
    create_parent_dir(dest);
    call.create_data_dir();
  }
  const auto dump = call.run("server_backup", args, request.execute, dest);

  // A list of one step reuses the rule that a missing success value counts as failure.
  audit_call(runtime, "server_backup_infobase", {{"profile", request.profile}, {"execute", request.execute}},
             request.execute, all_succeeded({{"dump", &dump}}));
  return ok_result(with_command_result({{"profile", request.profile}, {"dest", dest}}, dump));
}

Tool server_backup_infobase_tool() {
  return {"server_backup_infobase",
          "Dump a client-server infobase to a .dt file with ibcmd, straight from its DBMS (no cluster needed; the"
          " base must have no active connections). A .dt is a transfer format, not a DBMS backup. Dry run by"
          " default; needs a server profile and the 1C server components.",
          {
              profile_param(),
              {"dest", ParamType::text, "The .dt file to write (default data/backups/<profile>-<timestamp>.dt)"},
              data_dir_param(),
              platform_version_param(),
              execute_param(),
          },
          true,
          [](const Runtime& runtime, const Args& args) {
            // The keys read here must match the parameter names declared above.
            return server_backup_infobase(runtime, {.profile = args.text("profile"),
                                                    .dest = args.optional_text("dest"),
                                                    .data_dir = args.optional_text("data_dir"),
                                                    .platform_version = args.optional_text("platform_version"),
                                                    .execute = args.flag("execute")});
          },
          {.effect = Effect::reads,
           .stop = stoppable_run(),
           .needs = Needs::profile,
           .title = "Back up a server infobase with ibcmd",
           .outputs = command_run_outputs({{"dest", OutputType::text}, {"artifact", OutputType::text}})}};
}

}  // namespace tavrin::tools
