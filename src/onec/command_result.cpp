#include "onec/command_result.h"

#include <fmt/format.h>

#include "core/text.h"

namespace tavrin::onec {

namespace {

// How much of a log's last line a failure text quotes.
constexpr std::size_t kQuotedLineCharacters = 400;

}  // namespace

nlohmann::ordered_json CommandResult::to_mapping() const {
  nlohmann::ordered_json mapping;
  mapping["executed"] = executed;
  mapping["command"] = command;
  if (!executed) {
    mapping["dry_run"] = true;
    return mapping;
  }
  mapping["returncode"] = returncode ? nlohmann::ordered_json(*returncode) : nlohmann::ordered_json(nullptr);
  mapping["success"] = success ? nlohmann::ordered_json(*success) : nlohmann::ordered_json(nullptr);
  if (artifact && !artifact->empty()) mapping["artifact"] = *artifact;
  if (!log.empty()) mapping["log"] = log;
  if (success == false) {
    mapping["error"] = error && !error->empty()
                           ? *error
                           : designer_failure_text(returncode.value_or(-1), log, std::nullopt);
  }
  for (const auto& [key, value] : details.items()) mapping[key] = value;
  return mapping;
}

CommandResult dry_run_result(std::string command, std::optional<std::string> artifact) {
  return CommandResult{.executed = false, .command = std::move(command), .artifact = std::move(artifact)};
}

std::string designer_failure_text(int returncode, const std::string& log,
                                  const std::optional<std::string>& log_path) {
  const std::string head = fmt::format("1cv8 exited with code {}", returncode);
  if (!log.empty()) {
    return fmt::format("{}: {}", head, first_characters(last_line(log), kQuotedLineCharacters));
  }
  std::string nothing = "and wrote nothing to its /Out log";
  if (log_path) nothing += fmt::format(" ({})", *log_path);
  return fmt::format(
      "{}: {} — the batch was most likely rejected before it ran: wrong credentials, a key this build does not "
      "know, or the base being locked by another session. The exact command is in 'command' (password redacted)",
      head, nothing);
}

}  // namespace tavrin::onec
