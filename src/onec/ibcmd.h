// `ibcmd`, the standalone-server utility, for client-server infobases that it
// reaches through the DBMS directly: choosing the build that has it, the DBMS
// connection flags of a server profile, and one run with the same dry-run and
// masking conventions as the designer runner.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "onec/command_result.h"
#include "onec/platform.h"
#include "proc/process.h"
#include "core/profile.h"

namespace tavrin::onec {

// Profile `dbms` value (lower case) to what `--dbms=` receives.
struct DbmsName {
  std::string_view profile_value;
  std::string_view flag_value;
};
inline constexpr DbmsName DBMS_MAP[] = {
    {"mssql", "mssqlserver"},       {"mssqlserver", "mssqlserver"}, {"postgresql", "postgresql"},
    {"postgres", "postgresql"},     {"ibmdb2", "ibmdb2"},           {"oracle", "oracledatabase"},
    {"oracledatabase", "oracledatabase"},
};

struct IbcmdLocation {
  std::filesystem::path ibcmd;
  PlatformInstall platform;
};

// The `ibcmd` of the chosen build; OneCError on a host without one.
IbcmdLocation resolve_ibcmd(const std::optional<std::string>& version = std::nullopt);
IbcmdLocation resolve_ibcmd(const std::optional<std::string>& version, const std::vector<PlatformInstall>& installs);

struct DbmsOptions {
  std::string user_flag = "--db-user";
  std::optional<std::string> data_dir{};
  bool with_ib_auth = false;
  bool with_name = true;
};

// --dbms=, --database-server=, the user flag, --database-password=,
// --database-name=, then --data=, --name=, --user=/--password= as asked.
proc::Argv dbms_args(const ProfileRecord& profile, const DbmsOptions& options = {});

// The masked display of an `ibcmd` command line.
std::string ibcmd_display(const proc::Argv& argv);

struct IbcmdRunSettings {
  std::optional<std::filesystem::path> out_log{};
  std::chrono::duration<double> timeout = std::chrono::seconds(3600);
  bool execute = true;
  std::optional<std::string> artifact{};
};

CommandResult run_ibcmd(const std::filesystem::path& ibcmd, const proc::Argv& args,
                        const IbcmdRunSettings& settings = {});

}  // namespace tavrin::onec
