// Where configuration dumps may live. A registered dump is the read-only
// reference that loads build work trees from, while the program itself
// deletes and rebuilds the work trees (data/work/<slug>, a task's _work) and
// prunes the task sandboxes (data/tasks): a dump that is, holds or lies
// inside one of those would be deleted by the next load or upload.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.h"

namespace tavrin::tools {

// A directory a caller or onec.configs.yaml names, a relative one taken from
// the stack root (never from the server's working directory, which nobody
// chose), in normal form.
std::filesystem::path stack_path(const Runtime& runtime, std::string_view text);

// Why a dump may not be made or registered at `dir`: it is, holds or lies
// inside data/work or data/tasks. None when it may.
std::optional<std::string> dump_place_problem(const Runtime& runtime, const std::filesystem::path& dir);

// Why a work tree may not be rebuilt at `work`: it is, holds or lies inside
// the reference dump being loaded or any dump registered in onec.configs.yaml.
// None when it may.
std::optional<std::string> work_tree_problem(const Runtime& runtime, const std::filesystem::path& reference,
                                             const std::filesystem::path& work);

}  // namespace tavrin::tools
