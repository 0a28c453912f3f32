/*
 * Copies the database of a server profile into a new database on the same DBMS server by way of a
 * .dt file. Two ServerCall objects carry the work: the source, opened from the profile, and the
 * target, derived from it with another database name and data directory. The source dumps to the
 * transfer file, then the target creates its database from that file. Both commands are built
 * before anything runs, so a dry run answers the same two command lines. One audit record covers
 * both steps, and the answer lists each under steps.
 */
#include <fmt/format.h>

#include "core/paths.h"
#include "core/quote.h"
#include "core/text_case.h"
#include "tools/common.h"
#include "tools/server/family.h"
#include "tools/server/server_call.h"

namespace tavrin::tools {

Value server_clone_infobase(const Runtime& runtime, const ServerCloneRequest& request) {
  // Checked before anything is opened, since on_database requires a name that is not empty.
  if (request.target_db_name.empty()) return error_result("target_db_name must not be empty");
  // No data directory is passed, so the source uses the profile's default; the request's own
  // directory argument concerns the target only.
  auto opened = ServerCall::open(runtime, request.profile, request.platform_version, std::nullopt);
  if (auto* refusal = std::get_if<Value>(&opened)) return std::move(*refusal);
  const auto& source = std::get<ServerCall>(opened);

  // The target lives on the same DBMS server, so the profile's own name (in
  // any letter case: SQL Server compares names without it, PostgreSQL folds
  // unquoted ones) is the working database itself.
  if (lower_utf8(request.target_db_name) == lower_utf8(field_text(source.profile(), "db_name"))) {
    // With db_name "Sales", a target of "SALES" lowers to the same "sales" and is refused here,
    // before any run or audit record.
    return error_result(fmt::format(
        "target_db_name {} is the database of profile {} itself: a clone needs a new database name",
        quoted_literal(request.target_db_name), quoted_literal(request.profile)));
  }

  const std::string slug = slugify(request.profile);
  // The "-clone" suffix keeps the target's default directory apart from the source's default one.
  const std::string target_dir = given(request.target_data_dir) ? *request.target_data_dir
                                                                : default_data_dir(runtime, request.profile, "-clone");
  const auto target = source.on_database(request.target_db_name, target_dir);
  const std::string transfer =
      path_to_utf8(runtime.layout.backups_dir() / path_from_utf8(fmt::format("{}-clone-{}.dt", slug, timestamp())));

  // The two commands take different flag sets: the dump uses the source's dump flags, while the
  // create below uses the target's infobase flags, which carry the new database name.
  const auto dump_args = ibcmd_command({"infobase", "dump"}, source.flags().dump, {transfer});
  // `--create-database` fails on a database that already exists, so an
  // existing target is never restored over: its create step fails instead.
  const auto create_args =
      ibcmd_command({"infobase", "create"}, target.flags().infobase, {"--create-database", "--restore=" + transfer});

  // Both data directories and the transfer file's directory have to exist before the first run.
  if (request.execute) {
    create_parent_dir(transfer);
    source.create_data_dir();
    target.create_data_dir();
  }
  // The dump has to come first, because the create step restores from the file it writes. Each
  // step has its own op name and so its own log.
  const auto dump = source.run("server_clone_dump", dump_args, request.execute, transfer);
  // The artifact of this step is the new database's name, not a file path.
  const auto create = target.run("server_clone_create", create_args, request.execute, request.target_db_name);

  // The list holds pointers to dump and create, so both results must stay alive until the answer
  // is built. Its order is also the order of the steps in the answer.
  const std::initializer_list<NamedStep> steps = {{"dump", &dump}, {"create", &create}};
  audit_call(runtime, "server_clone_infobase",
             {{"profile", request.profile}, {"target_db_name", request.target_db_name}, {"execute", request.execute}},
             request.execute, all_succeeded(steps));

  Value fields = {{"profile", request.profile}, {"target_db_name", request.target_db_name}};
  fields.update(steps_fields(request.execute, steps));
  return ok_result(fields);
}

Tool server_clone_infobase_tool() {
  return {"server_clone_infobase",
          "Clone a client-server infobase into a new database on the same DBMS server with ibcmd: a dump to a .dt"
          " in the backups directory, then the creation of the new database restored from it (each step's command"
          " and outcome under steps). Dry run by default; needs a server profile and the 1C server components.",
          {
              profile_param(),
              {"target_db_name", ParamType::text,
               "Name of the new database on the same DBMS server (not the profile's own db_name)", true},
              {"target_data_dir", ParamType::text,
               "Standalone-server data directory of the target (default data/ibcmd/<profile>-clone)"},
              platform_version_param(),
              execute_param(),
          },
          true,
          [](const Runtime& runtime, const Args& args) {
            // Designated initialisers must follow the order in which ServerCloneRequest declares
            // its fields, so reordering that struct means reordering these lines.
            return server_clone_infobase(runtime, {.profile = args.text("profile"),
                                                   .target_db_name = args.text("target_db_name"),
                                                   .target_data_dir = args.optional_text("target_data_dir"),
                                                   .platform_version = args.optional_text("platform_version"),
                                                   .execute = args.flag("execute")});
          },
          {.effect = Effect::reads,
           .stop = never_stopped("it makes a new infobase, and a half-made copy would be left behind"),
           .needs = Needs::profile,
           .title = "Clone a server infobase with ibcmd",
           .classes = {{"target_db_name", ValueClass::plain_name}, {"target_data_dir", ValueClass::path}},
           .outputs = {{"profile", OutputType::text},
                       {"target_db_name", OutputType::text},
                       {"executed", OutputType::boolean},
                       {"success", OutputType::boolean},
                       {"steps", OutputType::mapping}}}};
}

}  // namespace tavrin::tools
