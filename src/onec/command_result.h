// The outcome of one run of `1cv8`, `ibcmd` or `rac`, or of a dry run of one,
// and the mapping every 1C tool result embeds (alone or one per step).
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tavrin::onec {

struct CommandResult {
  bool executed = false;
  std::string command;  // the display form, passwords masked
  std::optional<int> returncode{};  // absent for a dry run
  std::optional<bool> success{};    // absent for a dry run
  std::string log{};
  std::optional<std::string> artifact{};
  std::optional<std::string> error{};
  nlohmann::ordered_json details = nlohmann::ordered_json::object();

  // executed, command; then dry_run alone for a dry run, else returncode,
  // success, artifact, log, error (when failed) and the details' keys.
  nlohmann::ordered_json to_mapping() const;
};

// The answer of a dry run: what would run, and the caller's artifact.
CommandResult dry_run_result(std::string command, std::optional<std::string> artifact = std::nullopt);

// Why a `1cv8` run that exited non-zero failed, from its log (and the path of
// the log, when one was passed).
std::string designer_failure_text(int returncode, const std::string& log,
                                  const std::optional<std::string>& log_path);

}  // namespace tavrin::onec
