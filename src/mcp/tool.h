// What a tool is to the MCP layer: a name, a description, its parameters
// declared once (the published JSON Schema and the argument parsing both come
// from them), whether it is slow, and a plain synchronous function from
// arguments to the YAML result text. Threads, heartbeats and the error guard
// are added around it at registration; the function itself knows none of them.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::mcp {

using Json = nlohmann::ordered_json;

// `mapping_list` publishes a list of objects but accepts any list: a tool that
// takes records one by one refuses a malformed item itself, item by item.
enum class ParamType { text, integer, number, boolean, text_list, mapping, mapping_list };

struct Param {
  std::string name{};
  ParamType type = ParamType::text;
  std::string description{};
  bool required = false;
  // The value an omitted optional argument takes; null means "absent".
  Json default_value = nullptr;
};

// The arguments of one call, checked against the declaration and completed
// with defaults. Accessors throw ToolInputError for a name the tool never
// declared, which is a programming error caught by the guard.
class Args {
 public:
  Args() = default;
  explicit Args(Json values) : values_(std::move(values)) {}

  const Json& values() const { return values_; }
  bool present(const std::string& name) const;

  std::string text(const std::string& name) const;
  std::optional<std::string> optional_text(const std::string& name) const;
  long long integer(const std::string& name) const;
  std::optional<long long> optional_integer(const std::string& name) const;
  double number(const std::string& name) const;
  bool flag(const std::string& name) const;
  std::vector<std::string> texts(const std::string& name) const;
  const Json& mapping(const std::string& name) const;
  // The list as given (empty when absent); its items are not checked.
  const Json& list(const std::string& name) const;

 private:
  const Json& at(const std::string& name) const;
  Json values_ = Json::object();
};

// What a tool answered: the text a person reads (YAML), the same mapping as
// JSON for clients that read structured results, and whether the call failed
// (a plain tool that broke rather than refused).
struct ToolAnswer {
  std::string text{};
  Json structured = nullptr;
  bool failed = false;

  ToolAnswer() = default;
  // A text alone: a tool with no structured form (tests, simple fixtures).
  ToolAnswer(std::string answer_text) : text(std::move(answer_text)) {}  // NOLINT: implicit on purpose
  ToolAnswer(std::string answer_text, Json mapping, bool call_failed = false)
      : text(std::move(answer_text)), structured(std::move(mapping)), failed(call_failed) {}
};

using ToolFunction = std::function<ToolAnswer(const Args&)>;

// A call that broke below the tool: answered as a JSON-RPC error (a failed
// task when the call runs as one), never as a tool's own failure.
struct ProtocolFailure : std::runtime_error {
  ProtocolFailure(int error_code, const std::string& message) : std::runtime_error(message), code(error_code) {}
  int code;
};

// Whether a call of the tool may be carried as a task when the client speaks
// the Tasks extension: by default a slow tool may be and a plain one is not.
enum class TaskSupport { by_speed, forbidden, optional, required };

// Asks the client before a task is made, given the answers the request
// carried (null when none): the questions to put (an `input_required` answer
// with its `inputRequests`), or nothing when the call may go ahead.
using Gathering = std::function<std::optional<Json>(const Json& answers)>;

struct ToolDeclaration {
  std::string name{};
  std::string description{};
  std::vector<Param> params{};
  bool slow = false;
  ToolFunction function{};
  // Published beside the name in `tools/list` when given: a human title and
  // the behaviour hints (readOnlyHint, destructiveHint, ...) a client uses
  // to decide whether to ask a person before the call.
  std::string title{};
  Json annotations = nullptr;
  // The JSON Schema of `structuredContent`, published as `outputSchema`.
  Json output_schema = nullptr;
  TaskSupport task_support = TaskSupport::by_speed;
  // Why a run of this tool must never be stopped once it started (it changes
  // an infobase, it swaps a server's code); empty: a cancelled call stops it
  // and ends its processes.
  std::string unstoppable_because{};
  Gathering gather{};
};

// Whether a call of the tool may run as a task, and whether it must.
bool supports_tasks(const ToolDeclaration& tool);

// The JSON Schema published for a tool's parameters.
Json input_schema(const std::vector<Param>& params);

// Checks a call's arguments against the declaration and fills in defaults.
// Returns the readable reason when they do not fit.
struct ParsedArgs {
  std::optional<Args> args;
  std::string problem;
};
ParsedArgs parse_arguments(const std::vector<Param>& params, const Json& arguments);

}  // namespace tavrin::mcp
