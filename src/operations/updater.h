// The updater: the code of an installed stack server replaced in place while
// the state inside its directory stays (its environment, its .env, syntax's
// index), with the old tree set aside under previous/<name> and put back
// when a step fails. Only the servers it stopped are restarted. An update
// interrupted half way (the program killed between the set-aside and the
// end of the update) is undone by whatever runs next: an update, an
// install, a start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress.h"
#include "core/yaml_result.h"
#include "runtime/runtime.h"

namespace tavrin::operations {

struct UpdateRequest {
  std::string name;
  std::optional<std::filesystem::path> bundle_dir{};
  std::optional<std::string> base_url{};  // where the dependencies come from
  bool keep_venv = true;
  std::optional<bool> reconfigure{};  // absent: decided from what was kept
  std::optional<bool> start{};        // absent: restart what was running
  StepProgress progress{};
};

// The paths carried from the old tree into the new one: ".venv" (unless
// `keep_venv` is false), ".env", then the registry's own.
std::vector<std::string> preserved_paths(std::string_view name, bool keep_venv = true);

struct ConfigureDecision {
  bool configure = false;
  std::string reason;
};

// Whether the update should run the server's configure step: not for
// syntax when its index was carried over (unless the new code's parser is
// newer), not for rowline without credentials, not for the connector.
ConfigureDecision configure_decision(const Runtime& runtime, std::string_view name,
                                     const std::vector<std::string>& kept,
                                     const std::optional<std::filesystem::path>& code_dir);

// The plan (`executed` false), or a mapping of `name` and `error`. Both
// refuse a name that is not a known server before looking at any path.
Value update_plan(const Runtime& runtime, const UpdateRequest& request);

// The plan's mapping with the steps done, `rolled_back`, and on success
// `failed` and `note`, or `error` where it stopped.
Value update_execute(const Runtime& runtime, const UpdateRequest& request);

// Every installed known server, in stack order: action "update-all",
// stack_root, updated, failed, servers.
Value update_all(const Runtime& runtime, const UpdateRequest& request);

// Whether an update of this server was interrupted and waits to be undone:
// its journal is there, or its set-aside tree is with no server directory.
bool update_interrupted(const Runtime& runtime, const std::string& name);

// Undoes an interrupted update of this server (one that left its journal)
// under the server's install lock, restarting it when the update had
// stopped it: the steps taken ("recover", "restore-env",
// "restart-previous"), empty when there was nothing to undo. Every entry
// point that touches a server's tree or starts it calls this first, so that
// nothing builds on a half-swapped tree.
Value finish_interrupted_update(const Runtime& runtime, const std::string& name);
// The same for every known server: a list of {name, steps}, only those
// that had something to undo.
Value finish_interrupted_updates(const Runtime& runtime);

// The installed servers among onec, rowline, syntax and connector, and
// those whose interrupted update will bring them back.
std::vector<std::string> installed_servers(const Runtime& runtime);

}  // namespace tavrin::operations
