// The one place a credential profile, a platform build and batch keys become
// a run of `1cv8` in DESIGNER, ENTERPRISE or CREATEINFOBASE mode: connection
// and authentication keys, passwords masked for display, the Windows command
// line that keeps the platform's own quoting, the /Out log read back. Every
// run can be a dry run that launches nothing and answers the exact command.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "onec/command_result.h"
#include "onec/platform.h"
#include "proc/process.h"
#include "core/profile.h"

namespace tavrin::onec {

// The build that will run a command; OneCError naming what is installed when
// none fits. Without a version the newest build that has the needed
// executable wins, not the newest build.
PlatformInstall resolve_platform(const std::optional<std::string>& version = std::nullopt,
                                 Capability capability = Capability::designer);
PlatformInstall resolve_platform(const std::optional<std::string>& version, Capability capability,
                                 const std::vector<PlatformInstall>& installs);

// /F <file> or /S <srvr>/<ref>; OneCError when the profile does not say enough.
proc::Argv connection_args(const ProfileRecord& profile);
// /N<user> and /P<password>; never a bare /P.
proc::Argv auth_args(const ProfileRecord& profile);

// One argument as a command line may be shown: /P<password> as /P***, and in
// a connection string the value of every Pwd, DBPwd and SPwd key (any letter
// case, quoted or not) as "***".
std::string mask_argument(std::string_view argument);
// The masked arguments joined by blanks, those holding a blank or tab quoted.
std::string display(const proc::Argv& argv);
// The raw Windows command line: an argument holding a double quote verbatim,
// one holding a blank or tab quoted, the rest as they are. Nothing masked.
std::string native_cmdline(const proc::Argv& argv);
// The raw command line to start 1cv8 with on Windows when an argument holds a
// double quote (1cv8 keeps its own quoting, which the standard escaping would
// break); nothing elsewhere or when no argument needs it.
std::optional<std::string> raw_command_line(const proc::Argv& argv);

// A log file's text, trimmed: UTF-8 (mark dropped), UTF-16 with a mark, code
// page 1251, UTF-16 without one, else UTF-8 with replacement. Empty when
// there is no file.
std::string read_log(const std::filesystem::path& file);

// File="<directory>";Locale="<locale>";
std::string file_conn_string(const std::string& directory, const std::string& locale = "ru_RU");

struct RunSettings {
  // How long the run may take before it is killed.
  std::chrono::duration<double> timeout = std::chrono::seconds(600);
  bool execute = true;
  std::optional<std::string> artifact{};
};

CommandResult run_designer(const PlatformInstall& platform, const ProfileRecord& profile, const proc::Argv& batch,
                           const std::filesystem::path& out_log, const RunSettings& settings = {});

// The ENTERPRISE argument list that runs an external data processor right
// after start-up; shared with the watched runs.
proc::Argv enterprise_argv(const PlatformInstall& platform, const ProfileRecord& profile,
                           const std::filesystem::path& epf, const std::string& c_param = {},
                           const std::optional<std::filesystem::path>& out_log = std::nullopt);

CommandResult run_enterprise(const PlatformInstall& platform, const ProfileRecord& profile,
                             const std::filesystem::path& epf, const std::string& c_param = {},
                             const std::optional<std::filesystem::path>& out_log = std::nullopt,
                             const RunSettings& settings = {.timeout = std::chrono::seconds(3600)});

CommandResult run_createinfobase(const PlatformInstall& platform, const std::string& conn_string,
                                 const std::filesystem::path& out_log,
                                 const std::optional<std::string>& add_to_list = std::nullopt,
                                 const RunSettings& settings = {});

}  // namespace tavrin::onec
