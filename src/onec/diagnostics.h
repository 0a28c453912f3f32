// What the designer said about a load or a module check: the batch keys of a
// /CheckModules run, the compiler messages of its log as structured
// diagnostics, and the classification of a failed load (the host's fault, the
// XML sources' fault, or not recognised). Pure text work: runs nothing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::onec {

// The execution contexts a check asks for by default: a server-side module
// runs in more than one, and the check reports per context.
inline const std::vector<std::string> CHECK_CONTEXTS = {"-ThinClient", "-Server"};

inline constexpr std::string_view FAILURE_INFRASTRUCTURE = "infrastructure";
inline constexpr std::string_view FAILURE_SOURCE = "source";
inline constexpr std::string_view FAILURE_UNKNOWN = "unknown";

// One compiler message of a /CheckModules log.
struct Diagnostic {
  std::string obj;      // the module's object path as the log names it
  std::int64_t line = 0;
  std::int64_t col = 0;
  std::string message;
  std::string scope;    // the word before the object path inside the braces

  // object, line, col, message, and scope only when it is not empty.
  nlohmann::ordered_json to_mapping() const;
};

// The batch keys of a module check for run_designer: /CheckModules, then
// -Extension and its name when one is given, then the contexts.
std::vector<std::string> check_batch(std::string_view extension = {},
                                     const std::vector<std::string>& contexts = CHECK_CONTEXTS);

// Every "{scope object(line,col)}: message" of the log, in log order, at most
// one per line (the first; a later one on the line is part of its message).
std::vector<Diagnostic> parse_diagnostics(std::string_view log);

// Why a load failed, as far as its texts tell. `cause` and `label` are set
// for infrastructure only; `matched` is the marker that decided, if any.
struct LoadFailure {
  std::string kind;
  std::optional<std::string> cause;
  std::optional<std::string> label;
  std::optional<std::string> matched;

  // The explanation for the agent, in Russian, with the load's exit code.
  std::string reason(int returncode) const;
};

// Classifies a failed load from its texts (typically its log and its error
// text); absent and empty texts are ignored. Host causes win over XML ones.
LoadFailure classify_load_failure(const std::vector<std::optional<std::string_view>>& texts);
LoadFailure classify_load_failure(std::initializer_list<std::optional<std::string_view>> texts);

}  // namespace tavrin::onec
