// The installation of one stack server's code under the stack root, as three
// steps planned first and run second: fetch (a directory copy or a shallow git
// clone), the server's own virtual environment, its dependencies. A dry run
// gives the exact plan and touches nothing. Installing is one-way: it never
// writes into an existing server directory (replacing code is the updater's
// job, which reuses the planner and the step runner). Where the code and the
// interpreter come from is decided before, in server_source.h.
//
// A failed install leaves no half-populated server directory behind: the
// fetch builds its tree in a hidden sibling (`servers/.<name>.partial-<hex>`)
// and renames it into place only once complete, and when a later step fails
// (venv, deps) the directory this install created is removed again, which the
// install record reports under `removed`. So the next install starts afresh
// instead of stopping at "destination already exists". Installs of one name
// are serialised by a lock file (`install_lock_file`), and only the
// directory the install's own fetch put in place is ever removed.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/url_credentials.h"

namespace tavrin::stack {

// Names a copy leaves out at any depth, files and directories alike
// (shell-style patterns): repository metadata, environments, caches, logs.
inline constexpr std::array<std::string_view, 6> COPY_IGNORE = {".git", ".venv", "__pycache__", "*.pyc", "log", "logs"};

// One planned step.
struct Step {
  std::string name;    // "copy", "git-clone", "venv" or "deps"
  std::string detail;  // one line; a command's display form, credentials in a URL masked
  std::string kind;    // "copy" (done by the program) or "exec" (a command)
  std::optional<std::vector<std::string>> argv{};
  std::optional<std::filesystem::path> cwd{};  // absent: the program's current directory
  std::optional<std::filesystem::path> src{};
  std::optional<std::filesystem::path> dst{};

  // The step as shown in a plan: name, detail, kind, then argv, cwd, src, dst
  // when present (the argv with any URL's credentials masked).
  nlohmann::ordered_json to_json() const;
};

// What to install and how; every field but the server directory is optional.
struct InstallOptions {
  std::optional<std::string> repo{};
  std::optional<std::filesystem::path> source_path{};  // wins over repo
  std::optional<std::string> ref{};                    // a branch or tag of repo
  std::string install = "editable";                    // or "requirements"; anything else: editable
  std::optional<std::string> python_exe{};             // absent: proc::host_python()
  std::string subdir{};
  std::optional<std::string> find_links{};  // a wheelhouse: no package index is asked
};

// The three steps. Throws ValueError for a server directory that is not
// `<stack root>/servers/<plain name>` and "either repo or source_path is
// required" when there is nothing to fetch from.
std::vector<Step> plan_install(const std::filesystem::path& server_dir, const InstallOptions& options = {});

// Runs or describes one step. Dry run: {step, executed false, action}. Copy:
// {step, executed true, success, action | error}. Exec: the run record of the
// command with `step` added last. No URL credentials in any text of it.
nlohmann::ordered_json run_step(const Step& step, bool execute);

// Runs the fetch step (a copy or a clone) into the server directory, which
// must not be occupied; a clone goes through a hidden sibling that is moved
// into place only when complete.
nlohmann::ordered_json run_fetch(const Step& step, const std::filesystem::path& server_dir);

// Plans and runs the steps, stopping after the first that fails: {executed,
// success (null on a dry run), server_dir, steps[, removed]}. Planning
// failures are thrown (ValueError).
nlohmann::ordered_json install(const std::filesystem::path& server_dir, bool execute,
                               const InstallOptions& options = {});

// Throws ValueError unless the directory's last component is a plain name
// (is_plain_server_name) directly under a directory named "servers", with no
// ".." anywhere in the path. Every step works on this directory.
void require_server_dir(const std::filesystem::path& server_dir);

// The lock file that serialises the installs and updates of one server:
// beside the servers directory (never inside it, where every name counts as
// a server), `.servers-<name>.lock`. Held through a whole install and a whole
// update, with core/file_lock.h.
std::filesystem::path install_lock_file(const std::filesystem::path& server_dir);

// Whether a copy leaves this file or directory name out.
bool ignored_by_copy(std::string_view name);

// Lives in core so the process layer's log masks the same way.
using tavrin::mask_url_credentials;

}  // namespace tavrin::stack
