// The way back from a configuration dump into an infobase: which objects a
// dump holds, loading the dump (or named objects, with a task's overlay on
// top) followed by a module check, and the module check on its own.
//
// The dump of a configuration source is a read-only reference shared by all
// agents; nothing here writes into it, the platform included: a partial load
// rewrites the dump's bookkeeping file in the directory it loads from, so a
// partial load always reads a work tree built over the reference.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "onec/command_result.h"
#include "proc/process.h"
#include "tools/common.h"
#include "tools/tool.h"

namespace tavrin::tools {

// Every designer run of the family may take up to an hour: a full load or
// check of a large configuration does.
inline constexpr std::chrono::seconds SOURCE_LOAD_TIMEOUT{3600};

// The note of an executed load with the check on whose success is false.
inline constexpr std::string_view LOAD_NOTE =
    "A load that exits 0 does not mean the code compiles — read steps.check_modules and diagnostics.";

// The reference dump of a source slug: where onec.configs.yaml registers it,
// else data/configs/<slug>.
std::filesystem::path reference_dump(const Runtime& runtime, const std::string& slug);

// "no config source '<slug>' at <path> — run prepare_config_source first".
std::string missing_source_message(const std::string& slug, const std::filesystem::path& dir);

// The dump-relative files ("/" separators) a partial load sends, from object
// names and file paths searched in the roots in order (the reference dump,
// then a task's overlay). An object's files come from the first root that
// has it; a file path is taken when any root has it. Each path once, at its
// first place, objects first. A refused file path is the SandboxError of the
// sandbox at once; objects and files that cannot be found are one
// ToolInputError with every problem, joined by "; ".
std::vector<std::string> resolve_load_files(const std::vector<std::filesystem::path>& roots,
                                            const std::vector<std::string>& objects,
                                            const std::vector<std::string>& files);

// One designer run of the family without its own audit record (the tool
// writes one for the whole call): the run, or its dry run.
onec::CommandResult run_source_step(const Resolved& resolved, std::string_view op, const proc::Argv& batch,
                                    bool execute, const std::optional<std::string>& artifact = std::nullopt);

struct ListSourceObjectsRequest {
  std::string slug;
  std::string kind{};
  std::string name_filter{};
  long long limit = 200;
};

struct LoadConfigSourceRequest {
  std::string profile;
  std::string slug;
  std::vector<std::string> objects{};
  std::vector<std::string> files{};
  std::optional<std::string> task_id{};
  std::string identity = "default";
  std::optional<std::string> extension{};
  bool check = true;
  bool update_db = false;
  std::optional<std::string> platform_version{};
  bool execute = false;
};

struct CheckModulesRequest {
  std::string profile;
  std::optional<std::string> extension{};
  std::optional<std::vector<std::string>> contexts{};
  std::optional<std::string> platform_version{};
  bool execute = true;
};

Value list_source_objects(const Runtime& runtime, const ListSourceObjectsRequest& request);
Value load_config_source(const Runtime& runtime, const LoadConfigSourceRequest& request);
Value check_modules(const Runtime& runtime, const CheckModulesRequest& request);

Tool list_source_objects_tool();
Tool load_config_source_tool();
Tool check_modules_tool();

// In registration order.
Family source_load_tools();

}  // namespace tavrin::tools
