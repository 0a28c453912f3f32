// `rac`, the cluster administration client, used for one thing: finding an
// infobase in the clusters of an administration server and denying its
// scheduled jobs, so a fresh test copy never runs the working base's
// schedule against the outside world.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "onec/command_result.h"
#include "onec/platform.h"
#include "proc/process.h"

namespace tavrin::onec {

inline constexpr std::string_view DEFAULT_RAS = "localhost:1545";

// The `rac` of the chosen build; OneCError naming the installed builds when
// there is none.
std::filesystem::path resolve_rac(const std::optional<std::string>& version = std::nullopt);
std::filesystem::path resolve_rac(const std::optional<std::string>& version,
                                  const std::vector<PlatformInstall>& installs);

// The masked display of a `rac` command line.
std::string rac_display(const proc::Argv& argv);

struct RacRunSettings {
  std::chrono::duration<double> timeout = std::chrono::seconds(120);
  bool execute = true;
};

CommandResult run_rac(const std::filesystem::path& rac, const proc::Argv& args, const RacRunSettings& settings = {});

// One `key : value` record of rac's output.
using RacRecord = std::map<std::string, std::string>;

// Records separated by blank lines; a line is split at its first colon. A
// value in double quotes loses them, and a doubled quote inside becomes one.
std::vector<RacRecord> parse_records(std::string_view output);

struct ClusterCredentials {
  std::string ras = std::string(DEFAULT_RAS);
  std::string cluster_user{};
  std::string cluster_pwd{};
};

// (cluster id, infobase id) of the infobase named `ref`, matched without
// regard to letter case; OneCError when no cluster has it.
std::pair<std::string, std::string> find_infobase(const std::filesystem::path& rac, const std::string& ref,
                                                  const ClusterCredentials& credentials = {});

struct DenyOptions {
  std::string ras = std::string(DEFAULT_RAS);
  std::string ib_user{};
  std::string ib_pwd{};
  std::string cluster_user{};
  std::string cluster_pwd{};
  bool deny = true;
};

proc::Argv deny_scheduled_jobs_args(const std::string& cluster, const std::string& infobase,
                                    const DenyOptions& options = {});

}  // namespace tavrin::onec
