/*
 * Picks a platform build that has ibcmd, turns a server profile into DBMS flags and runs the
 * utility once. The usual path is resolve_ibcmd for the program, dbms_args for the connection
 * flags, then run_ibcmd, which takes the finished argument list and adds only the program path and
 * the log option. Choosing a build and reading a profile report failure by throwing OneCError,
 * before any process is started.
 */
#include "onec/ibcmd.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/errors.h"
#include "core/paths.h"
#include "core/text_case.h"
#include "onec/designer.h"
#include "onec/program_run.h"

namespace tavrin::onec {

namespace {

std::optional<std::string_view> dbms_flag_value(const std::string& profile_value) {
  const std::string key = lower_utf8(profile_value);
  // The value is lowered first, so "Postgres" finds the row that gives "postgresql"; an empty or
  // unlisted value gives nothing.
  for (const auto& row : DBMS_MAP) {
    if (row.profile_value == key) return row.flag_value;
  }
  return std::nullopt;
}

}  // namespace

IbcmdLocation resolve_ibcmd(const std::optional<std::string>& version) {
  return resolve_ibcmd(version, find_platforms());
}

IbcmdLocation resolve_ibcmd(const std::optional<std::string>& version, const std::vector<PlatformInstall>& installs) {
  // An empty version string means the same as no version: any build with ibcmd will do.
  const bool pinned = version && !version->empty();
  auto chosen = select_platform(version, installs, Capability::ibcmd);
  if (!chosen && (installs.empty() || pinned)) {
    throw OneCError(pinned ? fmt::format("no installed 1C platform found matching '{}'", *version)
                           : std::string("no installed 1C platform found"));
  }
  // Builds exist and no version was asked for, yet none has ibcmd, so the message lists every
  // version examined.
  if (!chosen) {
    std::vector<std::string> versions;
    for (const auto& install : installs) versions.push_back(install.version);
    throw OneCError(fmt::format(
        "ibcmd not found in any installed 1C platform ({}) — the 1C server components are not installed on this "
        "host (client-only install). Server operations require ibcmd; install the server distribution or use a "
        "host that has it.",
        fmt::join(versions, ", ")));
  }
  // Can only hold for a pinned version: select_platform matches a pin by its text and ignores the
  // capability, so the match may be a client-only build.
  if (!chosen->ibcmd) {
    throw OneCError(fmt::format(
        "ibcmd not found in {} — the 1C server components are not installed on this host (client-only install). "
        "Server operations require ibcmd; install the server distribution or use a host that has it.",
        path_to_utf8(chosen->bin_dir)));
  }
  return IbcmdLocation{.ibcmd = *chosen->ibcmd, .platform = *chosen};
}

proc::Argv dbms_args(const ProfileRecord& profile, const DbmsOptions& options) {
  const auto dbms = dbms_flag_value(field_text(profile, "dbms"));
  if (!dbms) throw OneCError("profile 'dbms' must be postgresql or mssql for ibcmd operations");
  // db_password is not among the required fields; an empty one is still passed as a bare
  // "--database-password=".
  for (const char* field : {"db_host", "db_user", "db_name"}) {
    if (field_text(profile, field).empty()) {
      throw OneCError(fmt::format("profile is missing '{}' (required for ibcmd)", field));
    }
  }
  proc::Argv args{
      fmt::format("--dbms={}", *dbms),
      "--database-server=" + field_text(profile, "db_host"),
      options.user_flag + "=" + field_text(profile, "db_user"),
      "--database-password=" + field_text(profile, "db_password"),
      "--database-name=" + field_text(profile, "db_name"),
  };
  if (options.data_dir) args.push_back("--data=" + *options.data_dir);
  if (options.with_name && !field_text(profile, "ref").empty()) args.push_back("--name=" + field_text(profile, "ref"));
  if (options.with_ib_auth && !field_text(profile, "ib_user").empty()) {
    args.push_back("--user=" + field_text(profile, "ib_user"));
    args.push_back("--password=" + field_text(profile, "ib_password"));
  }
  return args;
}

// These prefixes decide what is masked. A new flag that carries a password must be added here,
// because run_ibcmd uses this text for both the dry run and the real run.
std::string ibcmd_display(const proc::Argv& argv) {
  return masked_display(argv, {"--database-password=", "--password=", "--db-password="});
}

CommandResult run_ibcmd(const std::filesystem::path& ibcmd, const proc::Argv& args, const IbcmdRunSettings& settings) {
  proc::Argv argv{path_to_utf8(ibcmd)};
  argv.insert(argv.end(), args.begin(), args.end());
  if (settings.out_log) {
    argv.push_back("--out");
    argv.push_back(path_to_utf8(*settings.out_log));
  }
  const std::string command = ibcmd_display(argv);
  if (!settings.execute) return dry_run_result(command, settings.artifact);

  return run_program(
      ProgramRun{
          .argv = argv,
          .display = command,
          .log_file = settings.out_log,
          .timeout = settings.timeout,
          .not_found_message = fmt::format("ibcmd not found: {}", path_to_utf8(ibcmd)),
          .timed_out_message = fmt::format("ibcmd timed out after {}s", seconds_text(settings.timeout)),
      },
      settings.artifact, [](int returncode, const std::string& log) { return exit_failure_text("ibcmd", returncode, log); });
}

}  // namespace tavrin::onec
