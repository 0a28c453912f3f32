/*
 * Builds small tools that answer at once, sleep, fail or put questions to the client, each a
 * lambda handed to one shared builder. The lambdas keep no state: a stop request or the client's
 * answers reach them through the call that is running. A sleep or question that ends early becomes
 * the plain answer "stopped"; failing_job alone ignores that and fails anyway.
 */
#include "task_fixtures.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/call_control.h"
#include "mcp/json_rpc.h"

namespace tavrin::testserver {
namespace {

using mcp::Json;
using mcp::ParamType;
using mcp::TaskSupport;
using mcp::ToolAnswer;
using mcp::ToolDeclaration;

// Sleeps, looking every few milliseconds whether the call was stopped;
// whether it slept the whole time.
bool fixture_sleep(double seconds) {
  // The deadline is fixed once on the steady clock, so neither wall clock changes nor the time
  // spent per round stretch the sleep. With zero or negative seconds the loop is skipped and the
  // result is true, even after a stop request.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (stop_requested_here()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// One form question whose schema is an object with a single string property named by `field`. The
// schema lists nothing as required.
Json fixture_elicitation(const std::string& message, const std::string& field) {
  return {{"method", "elicitation/create"},
          {"params",
           {{"mode", "form"},
            {"message", message},
            {"requestedSchema", {{"type", "object"}, {"properties", {{field, {{"type", "string"}}}}}}}}}};
}

// Puts the questions to the client through the call's control and waits.
std::optional<Json> fixture_ask(const Json& questions) {
  auto* call = current_call();
  // Without a current call there is nobody to ask. Callers handle this empty result like an ask
  // that brought no answers, and reply "stopped".
  if (!call) return std::nullopt;
  return call->ask(questions);
}

ToolDeclaration fixture_tool(std::string name, std::string description, std::vector<mcp::Param> params,
                             TaskSupport support, mcp::ToolFunction function) {
  ToolDeclaration tool;
  tool.name = std::move(name);
  tool.description = std::move(description);
  tool.params = std::move(params);
  // Derived rather than passed in: forbidden gives false, as for greet, while optional and
  // required both give true.
  tool.slow = support != TaskSupport::forbidden;
  tool.task_support = support;
  tool.function = std::move(function);
  return tool;
}

}  // namespace

std::vector<ToolDeclaration> task_fixture_tools() {
  std::vector<ToolDeclaration> tools;
  tools.push_back(fixture_tool("greet", "Greet someone at once (test only).",
                               {{"name", ParamType::text, "Whom to greet", false, "World"}}, TaskSupport::forbidden,
                               [](const mcp::Args& args) { return ToolAnswer(fmt::format("Hello, {}!", args.text("name"))); }));
  tools.push_back(fixture_tool(
      "slow_compute", "Compute for a number of seconds; stops when cancelled (test only).",
      {{"seconds", ParamType::number, "How long", false, 1}, {"label", ParamType::text, "A label", false, ""}},
      TaskSupport::optional, [](const mcp::Args& args) {
        const auto seconds = args.number("seconds");
        if (!fixture_sleep(seconds)) return ToolAnswer("stopped");
        return ToolAnswer(fmt::format("computed {} after {} s", args.text("label"), seconds));
      }));
  tools.push_back(fixture_tool("failing_job", "Fail as a tool after a second (test only).", {}, TaskSupport::required,
                               [](const mcp::Args&) {
                                 // The result is dropped on purpose: a stop only makes the failure
                                 // come sooner.
                                 fixture_sleep(1.0);
                                 // The failure travels inside a returned answer, unlike
                                 // protocol_error_job, which throws.
                                 return ToolAnswer("failing_job failed on purpose", nullptr, true);
                               }));
  tools.push_back(fixture_tool("protocol_error_job", "Break below the tool (test only).", {}, TaskSupport::optional,
                               [](const mcp::Args&) -> ToolAnswer {
                                 // The lambda needs its explicit return type: with only a throw in
                                 // the body it would be deduced as void.
                                 throw mcp::ProtocolFailure(mcp::rpc::kInternalError,
                                                            "protocol_error_job broke below the tool");
                               }));
  tools.push_back(fixture_tool(
      "confirm_delete", "Ask the client to confirm, then answer (test only).",
      {{"filename", ParamType::text, "The file", false, ""}}, TaskSupport::optional, [](const mcp::Args& args) {
        const auto answers =
            fixture_ask({{"confirm", fixture_elicitation(fmt::format("Delete {}?", args.text("filename")), "confirm")}});
        if (!answers) return ToolAnswer("stopped");
        return ToolAnswer(fmt::format("confirmed {}: {}", args.text("filename"), answers->dump()));
      }));
  tools.push_back(fixture_tool("multi_input", "Ask the client two things at once (test only).", {},
                               TaskSupport::optional, [](const mcp::Args&) {
                                 // Both questions go out in one ask, so the tool waits once and
                                 // gets the answers together, keyed "first" and "second".
                                 const auto answers =
                                     fixture_ask({{"first", fixture_elicitation("First?", "name")},
                                                  {"second", fixture_elicitation("Second?", "name")}});
                                 if (!answers) return ToolAnswer("stopped");
                                 return ToolAnswer(fmt::format("both answered: {}", answers->dump()));
                               }));
  auto gathering = fixture_tool("test_tool_with_task", "Ask for a name, then run as a task (test only).", {},
                                TaskSupport::required, [](const mcp::Args&) {
                                  auto* call = current_call();
                                  // Reads answers collected before the function ran instead of
                                  // asking; without a current call the text is "gathered null".
                                  const Json given = call ? call->given_answers() : Json(nullptr);
                                  return ToolAnswer(fmt::format("gathered {}", given.dump()));
                                });
  // Returns the question still open, or nothing once "user_name" is present, whatever its value.
  // The key tested must be the key asked under, or the same question would be put again.
  gathering.gather = [](const Json& answers) -> std::optional<Json> {
    if (answers.is_object() && answers.contains("user_name")) return std::nullopt;
    return Json{{"user_name", fixture_elicitation("Your name?", "name")}};
  };
  tools.push_back(std::move(gathering));
  return tools;
}

}  // namespace tavrin::testserver
