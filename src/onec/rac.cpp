/*
 * Drives rac through run_program and reads the text it prints. resolve_rac picks the executable,
 * run_rac puts it in front of the arguments and runs or merely displays the line, and
 * parse_records turns a listing into maps. find_infobase chains two kinds of listing, clusters
 * first and then the infobases of each cluster, to get the pair of ids that
 * deny_scheduled_jobs_args needs. That last function only builds arguments; applying them takes a
 * further run_rac call.
 */
#include "onec/rac.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/text_case.h"
#include "onec/program_run.h"

namespace tavrin::onec {

namespace {

// Gives the error text its list of builds, such as "A [designer, rac], B [nothing usable]", so the
// reader sees which build lacks what.
std::string inventory(const std::vector<PlatformInstall>& installs) {
  if (installs.empty()) return "none";
  std::vector<std::string> entries;
  for (const auto& install : installs) {
    const auto words = install.capabilities();
    entries.push_back(fmt::format("{} [{}]", install.version,
                                  words.empty() ? std::string("nothing usable") : fmt::format("{}", fmt::join(words, ", "))));
  }
  return fmt::format("{}", fmt::join(entries, ", "));
}

// A missing key and an empty value both come back as an empty string, so callers test for empty.
std::string value_of(const RacRecord& record, const std::string& key) {
  const auto found = record.find(key);
  return found == record.end() ? std::string() : found->second;
}

// rac writes a value holding a blank in double quotes, a quote inside it
// doubled; the record keeps the value itself.
std::string unquoted(std::string_view value) {
  // The size test comes first because a lone quote is both front and back, and the size minus two
  // below would wrap around.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  std::string text;
  const auto inner = value.substr(1, value.size() - 2);
  for (std::size_t at = 0; at < inner.size(); ++at) {
    text.push_back(inner[at]);
    // Skips the second quote of a pair after the first was copied: inner text a""b gives a"b,
    // while a single quote inside is kept as it is.
    if (inner[at] == '"' && at + 1 < inner.size() && inner[at + 1] == '"') ++at;
  }
  return text;
}

}  // namespace

std::filesystem::path resolve_rac(const std::optional<std::string>& version) {
  return resolve_rac(version, find_platforms());
}

std::filesystem::path resolve_rac(const std::optional<std::string>& version,
                                  const std::vector<PlatformInstall>& installs) {
  auto chosen = select_platform(version, installs, Capability::rac);
  // Finding a build is not enough: a given version is matched without regard to capability, and
  // without one the choice falls back to the newest build, so the chosen one may have no rac.
  if (!chosen || !chosen->rac) {
    throw OneCError(fmt::format(
        "rac not found on this host — it ships with the 1C server components (installed builds: {}). Cluster "
        "operations, including denying scheduled jobs in a test copy, need it.",
        inventory(installs)));
  }
  return *chosen->rac;
}

std::string rac_display(const proc::Argv& argv) {
  // Masking compares from the start of an argument, so "--pwd=" does not cover the two longer
  // flags and each is named.
  return masked_display(argv, {"--cluster-pwd=", "--infobase-pwd=", "--pwd="});
}

// Takes the arguments without the executable. The masked line is what gets logged and returned,
// while argv keeps the real passwords for the program. With execute off it returns before anything
// is started.
CommandResult run_rac(const std::filesystem::path& rac, const proc::Argv& args, const RacRunSettings& settings) {
  proc::Argv argv{path_to_utf8(rac)};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string command = rac_display(argv);
  if (!settings.execute) return dry_run_result(command);

  return run_program(
      ProgramRun{
          .argv = argv,
          .display = command,
          .timeout = settings.timeout,
          .not_found_message = fmt::format("rac not found: {}", path_to_utf8(rac)),
          .timed_out_message = fmt::format("rac timed out after {}s", seconds_text(settings.timeout)),
      },
      std::nullopt, [](int returncode, const std::string& log) { return exit_failure_text("rac", returncode, log); });
}

std::vector<RacRecord> parse_records(std::string_view output) {
  std::vector<RacRecord> records;
  RacRecord current;
  for (const auto line : split_lines(output)) {
    if (trim(line).empty()) {
      // Several blank lines in a row add no empty records. The clear below also puts the
      // moved-from map back into a known state.
      if (!current.empty()) records.push_back(std::move(current));
      current.clear();
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // Later colons stay in the value: "descr : a:b" is stored as key "descr" with value "a:b". A
    // key repeated within one record keeps its last value.
    current[std::string(trim(line.substr(0, colon)))] = unquoted(trim(line.substr(colon + 1)));
  }
  // The last record may end with the output instead of a blank line.
  if (!current.empty()) records.push_back(std::move(current));
  return records;
}

std::pair<std::string, std::string> find_infobase(const std::filesystem::path& rac, const std::string& ref,
                                                  const ClusterCredentials& credentials) {
  proc::Argv auth;
  // A password without a user name is not sent.
  if (!credentials.cluster_user.empty()) {
    auth = {"--cluster-user=" + credentials.cluster_user, "--cluster-pwd=" + credentials.cluster_pwd};
  }
  const auto clusters = run_rac(rac, {credentials.ras, "cluster", "list"});
  // Without the cluster list there is nothing to search, so this failure ends the call, unlike a
  // failed infobase listing below.
  if (clusters.success != true) throw OneCError(fmt::format("rac cluster list failed: {}", clusters.log));

  const std::string wanted = lower_utf8(ref);
  for (const auto& cluster_record : parse_records(clusters.log)) {
    const std::string cluster = value_of(cluster_record, "cluster");
    if (cluster.empty()) continue;
    proc::Argv args{credentials.ras, "infobase", "summary", "list", "--cluster=" + cluster};
    args.insert(args.end(), auth.begin(), auth.end());
    // Each listing runs under the default time limit of its own. A timeout is thrown by
    // run_program and ends the search; the skip below applies to a non-zero exit.
    const auto listing = run_rac(rac, args);
    // Missing rights on one cluster must not hide the infobase on another.
    if (listing.success != true) continue;
    for (const auto& record : parse_records(listing.log)) {
      // The first match in rac's order wins, even if a later cluster has an infobase of the same
      // name.
      if (lower_utf8(value_of(record, "name")) == wanted) return {cluster, value_of(record, "infobase")};
    }
  }
  throw OneCError(fmt::format("infobase '{}' not found in any cluster on {} — check the name and that ras is running",
                              ref, credentials.ras));
}

// The result starts with the server address, ready for run_rac to put the executable in front.
// Passwords stand in it in clear, so show it through rac_display. Each password is added only
// along with its user name, and deny set to false builds the command that switches the denial off.
proc::Argv deny_scheduled_jobs_args(const std::string& cluster, const std::string& infobase,
                                    const DenyOptions& options) {
  proc::Argv args{options.ras,
                  "infobase",
                  "update",
                  "--cluster=" + cluster,
                  "--infobase=" + infobase,
                  options.deny ? "--scheduled-jobs-deny=on" : "--scheduled-jobs-deny=off"};
  if (!options.cluster_user.empty()) {
    args.push_back("--cluster-user=" + options.cluster_user);
    args.push_back("--cluster-pwd=" + options.cluster_pwd);
  }
  if (!options.ib_user.empty()) {
    args.push_back("--infobase-user=" + options.ib_user);
    args.push_back("--infobase-pwd=" + options.ib_pwd);
  }
  return args;
}

}  // namespace tavrin::onec
