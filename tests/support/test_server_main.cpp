// The test-only server: the shipped program plus a few tools that exist only
// so the end-to-end tests can exercise the MCP layer (a plain tool, a slow one
// that sleeps, failing ones, Cyrillic output). Never shipped.
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/entry.h"
#include "core/errors.h"
#include "core/yaml_result.h"

namespace {

using tavrin::mcp::Args;
using tavrin::mcp::Param;
using tavrin::mcp::ParamType;
using tavrin::mcp::ToolRegistry;

void add_test_tools(ToolRegistry& registry) {
  registry.add({"test_plain", "Echo a text back (test only).",
                {{"text", ParamType::text, "Text to echo", true},
                 {"times", ParamType::integer, "How often", false, 1},
                 {"flag", ParamType::boolean, "A flag", false, false}},
                false,
                [](const Args& args) {
                  return tavrin::ok({{"echo", args.text("text")},
                                     {"times", args.integer("times")},
                                     {"flag", args.flag("flag")}});
                }});
  registry.add({"test_slow", "Sleep for a while on a worker thread (test only).",
                {{"seconds", ParamType::number, "How long to sleep", true}},
                true,
                [](const Args& args) {
                  const auto seconds = args.number("seconds");
                  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
                  return tavrin::ok({{"slept", seconds}});
                }});
  registry.add({"test_fail_empty", "A slow tool that fails with an empty message (test only).", {}, true,
                [](const Args&) -> std::string { throw tavrin::ValueError(""); }});
  registry.add({"test_plain_throw", "A plain tool that fails (test only).", {}, false,
                [](const Args&) -> std::string { throw std::runtime_error("plain tool broke"); }});
  registry.add({"test_cyrillic", "Answer in Cyrillic (test only).", {}, false, [](const Args&) {
                  return tavrin::ok({{"message", "Привет, мир: база «Бухгалтерия»"},
                                     {"lines", "первая строка\nвторая строка\n"}});
                }});
}

}  // namespace

int main(int argc, char** argv) {
  tavrin::app::EntryHooks hooks;
  hooks.extra_tools = add_test_tools;
  // The end-to-end tests may shorten the heartbeat to see several beats quickly.
  if (const char* ms = std::getenv("TAVRIN_TEST_HEARTBEAT_MS"))
    hooks.heartbeat_interval = std::chrono::milliseconds(std::atoll(ms));
  return tavrin::app::run(std::vector<std::string>(argv, argv + argc), hooks);
}
