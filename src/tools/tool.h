// What a product tool is: one declared row (name, title, description,
// parameters with the class of each value, whether it is slow, what it does
// to the world and what it needs) and a plain synchronous function from the
// runtime and the arguments to the result mapping. The command line and
// other tools call these functions directly; only the runner (registration)
// checks arguments by class, applies the production guard, masks the answer,
// writes YAML and knows about threads.
#pragma once

#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/yaml_result.h"
#include "mcp/tool.h"
#include "runtime/runtime.h"

namespace tavrin::tools {

using mcp::Args;
using mcp::Param;
using mcp::ParamType;

using ToolRun = std::function<Value(const Runtime&, const Args&)>;

// What a tool does to the world. For a tool that takes a credential profile
// it is its effect on that profile's infobase: a clone or a test copy only
// reads its source.
enum class Effect { reads, changes, destroys };

// What the runner has to find for a call. Only `profile` changes what the
// runner does (the production guard reads the profile the call names); the
// others document the row.
enum class Needs { nothing, profile, platform, task_area };

// What a text parameter's value is, and so what the runner refuses in it
// before the tool runs.
enum class ValueClass {
  free_text,          // anything
  plain_name,         // a name: never a path, no leading - or /, no quote, no line break
  path,               // a path on this host: no line break, no NUL
  platform_value,     // reaches a 1C command line: no double quote, no line break, no leading - or /
  platform_switches,  // a list of platform switches: each one of `switches`
  secret,             // a credential: never echoed, masked in the answer
  // A stack server's name, which the tool itself looks up in the server
  // registry (a closed list, stricter than a plain name) and refuses with
  // guidance naming the servers it knows.
  server_name,
};

struct ParamClass {
  std::string param;
  ValueClass value_class = ValueClass::free_text;
  // The switches the platform knows for this parameter (platform_switches
  // only), and what one of them is called in a refusal ("check context").
  std::vector<std::string> switches{};
  std::string switch_noun = "switch";
  // The platform may know more switches than listed (a newer build adds
  // some): then any value of the switch form, a "-" followed by Latin
  // letters only, passes too, and `switches` documents the known ones. The
  // form is what keeps a value from carrying a second designer command, a
  // path or an argument.
  bool any_switch_form = false;
};

// When the production guard applies to a tool that takes a profile.
enum class ProductionCheck {
  by_effect,   // when the effect is changes or destroys
  always,      // also a reading tool that builds on the base (the designer opens it)
  as_run,      // always, and a refusal says in so many words that nothing ran
  in_tool,     // the tool decides (the guard depends on a mode it works out itself)
};

// The JSON type of a top-level key of a tool's answer.
enum class OutputType { text, integer, number, boolean, list, mapping };

// A top-level key the tool's answers carry beside `status` and `error`,
// published in its output schema (a key may be null when it has no value,
// and answers may carry keys not listed).
struct OutputKey {
  std::string key;
  OutputType type = OutputType::text;
};

// The keys of every answer of a tool that runs one platform command (what it
// ran, whether it ran, its exit code, success and log), then the tool's own.
inline std::vector<OutputKey> command_run_outputs(std::vector<OutputKey> own = {}) {
  std::vector<OutputKey> keys = {{"profile", OutputType::text},    {"executed", OutputType::boolean},
                                 {"command", OutputType::text},    {"dry_run", OutputType::boolean},
                                 {"returncode", OutputType::integer}, {"success", OutputType::boolean},
                                 {"log", OutputType::text}};
  keys.insert(keys.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
  return keys;
}

// Whether a cancelled call stops the tool's run, ending every process it
// started, or leaves it to finish: a run that changes an infobase or swaps
// a server's code is never cut in half, whatever the client wants.
struct StopRule {
  bool declared = false;
  bool stoppable = false;
  std::string never_because{};  // shown to the client that asked for the stop
};
// Reads, checks, dumps and backups that write only their own output, shell
// commands and test runs, and installs before their final rename.
inline StopRule stoppable_run() { return {true, true, {}}; }
inline StopRule never_stopped(std::string because) { return {true, false, std::move(because)}; }

// The declared row beyond name, description and parameters.
struct Declared {
  Effect effect = Effect::reads;
  // Every row says; a row that does not fails the tool-table check.
  StopRule stop{};
  Needs needs = Needs::nothing;
  std::string title{};
  bool idempotent = false;
  // Talks to the network or runs the caller's commands.
  bool open_world = false;
  // Every text and text-list parameter's class.
  std::vector<ParamClass> classes{};
  ProductionCheck production = ProductionCheck::by_effect;
  std::vector<OutputKey> outputs{};
};

struct Tool {
  std::string name{};
  std::string description{};
  std::vector<Param> params{};
  // Slow tools run on a worker thread and send progress heartbeats.
  bool slow = false;
  ToolRun run{};
  Declared declared{};
};

// One family's tools in their registration order.
using Family = std::vector<Tool>;

// Whether the runner refuses an executed call of the tool on a production
// profile without confirm_production.
bool production_guarded(const Tool& tool);

}  // namespace tavrin::tools
