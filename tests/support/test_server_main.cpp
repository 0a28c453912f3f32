// The test-only server: the shipped program plus a few tools that exist only
// so the end-to-end tests can exercise the MCP layer (a plain tool, a slow one
// that sleeps, failing ones, Cyrillic output, the conformance suite's probe
// names). Never shipped.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/console.h"
#include "app/entry.h"
#include "core/errors.h"
#include "core/yaml_result.h"
#include "tools/tool.h"
#include "task_fixtures.h"

namespace {

using tavrin::Runtime;
using tavrin::Value;
using tavrin::mcp::Args;
using tavrin::mcp::ParamType;
using tavrin::tools::Effect;
using tavrin::tools::Family;
using tavrin::tools::ValueClass;

Family test_tools() {
  Family tools;
  tools.push_back({"test_plain", "Echo a text back (test only).",
                {{"text", ParamType::text, "Text to echo", true},
                 {"times", ParamType::integer, "How often", false, 1},
                 {"flag", ParamType::boolean, "A flag", false, false}},
                false,
                [](const Runtime&, const Args& args) {
                  return tavrin::ok_result({{"echo", args.text("text")},
                                     {"times", args.integer("times")},
                                     {"flag", args.flag("flag")}});
                },
                {.stop = tavrin::tools::stoppable_run(), .title = "Echo", .classes = {{"text", ValueClass::free_text}}}});
  tools.push_back({"test_slow", "Sleep for a while on a worker thread (test only).",
                {{"seconds", ParamType::number, "How long to sleep", true}},
                true,
                [](const Runtime&, const Args& args) {
                  const auto seconds = args.number("seconds");
                  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
                  return tavrin::ok_result({{"slept", seconds}});
                },
                {.stop = tavrin::tools::stoppable_run()}});
  tools.push_back({"test_fail_empty", "A slow tool that fails with an empty message (test only).", {}, true,
                [](const Runtime&, const Args&) -> Value { throw tavrin::ValueError(""); },
                {.stop = tavrin::tools::stoppable_run()}});
  tools.push_back({"test_plain_throw", "A plain tool that fails (test only).", {}, false,
                [](const Runtime&, const Args&) -> Value { throw std::runtime_error("plain tool broke"); },
                {.stop = tavrin::tools::stoppable_run()}});
  tools.push_back({"test_plain_sleep", "A plain tool that blocks for a while (test only).",
                {{"seconds", ParamType::number, "How long to block", true}},
                false,
                [](const Runtime&, const Args& args) {
                  const auto seconds = args.number("seconds");
                  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
                  return tavrin::ok_result({{"slept", seconds}});
                },
                {.stop = tavrin::tools::stoppable_run()}});
  tools.push_back({"test_slow_write", "Sleep, then write a file: an effect that outlives its client (test only).",
                {{"seconds", ParamType::number, "How long to sleep first", true},
                 {"path", ParamType::text, "The file to write", true}},
                true,
                [](const Runtime&, const Args& args) {
                  std::this_thread::sleep_for(std::chrono::duration<double>(args.number("seconds")));
                  std::ofstream(args.text("path")) << "done\n";
                  return tavrin::ok_result({{"written", args.text("path")}});
                },
                {.effect = Effect::changes, .stop = tavrin::tools::never_stopped("it writes a file"), .title = "Write a file late", .classes = {{"path", ValueClass::path}}}});
  tools.push_back({"test_cyrillic", "Answer in Cyrillic (test only).", {}, false, [](const Runtime&, const Args&) {
                  return tavrin::ok_result({{"message", "Привет, мир: база «Бухгалтерия»"},
                                     {"lines", "первая строка\nвторая строка\n"}});
                },
                {.stop = tavrin::tools::stoppable_run()}});
  // The conformance suite's fixture tools, by the names it calls: a plain
  // answer, a failing call, a slow call whose heartbeat (shortened through
  // TAVRIN_TEST_HEARTBEAT_MS) reports progress, and the names it probes to see
  // what a server sends on a request's own stream: nothing but the answer
  // here, since this server never logs to the client nor asks it anything.
  for (const char* name : {"test_simple_text", "test_logging_tool", "test_streaming_elicitation"}) {
    tools.push_back({name, "Answer at once, with nothing before the answer (test only).", {}, false,
                     [](const Runtime&, const Args&) { return tavrin::ok_result({{"answered", true}}); },
                     {.stop = tavrin::tools::stoppable_run()}});
  }
  tools.push_back({"test_error_handling", "Always fail (test only).", {}, false,
                   [](const Runtime&, const Args&) -> Value {
                     throw std::runtime_error("This tool intentionally returns an error for testing");
                   },
                   {.stop = tavrin::tools::stoppable_run()}});
  tools.push_back({"test_tool_with_progress", "Run long enough for a few heartbeats (test only).", {}, true,
                   [](const Runtime&, const Args&) {
                     std::this_thread::sleep_for(std::chrono::milliseconds(400));
                     return tavrin::ok_result({{"answered", true}});
                   },
                   {.stop = tavrin::tools::stoppable_run()}});
  return tools;
}

}  // namespace

int main(int argc, char** argv) {
  tavrin::app::EntryHooks hooks;
  hooks.extra_tools = test_tools;
  hooks.extra_protocol_tools = tavrin::testserver::task_fixture_tools;
  // The end-to-end tests may hold more tasks per client, or keep them shorter.
  hooks.task_options = [](tavrin::mcp::TaskOptions& tasks) {
    if (const char* held = std::getenv("TAVRIN_TEST_TASKS_PER_OWNER")) tasks.per_owner = std::strtoull(held, nullptr, 10);
  };
  // The end-to-end tests may shorten the heartbeat to see several beats quickly.
  if (const char* ms = std::getenv("TAVRIN_TEST_HEARTBEAT_MS"))
    hooks.heartbeat_interval = std::chrono::milliseconds(std::atoll(ms));
  return tavrin::app::run(tavrin::app::program_arguments(argc, argv), hooks);
}
