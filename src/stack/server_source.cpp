#include "stack/server_source.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/fs_query.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/self_exe.h"
#include "proc/search_path.h"
#include "runtime/runtime.h"

namespace tavrin::stack {

namespace fs = std::filesystem;

namespace {

bool non_empty_directory(const fs::path& dir) {
  if (!is_directory_quietly(dir)) return false;
  std::error_code error;
  const fs::directory_iterator first(dir, error);
  return !error && first != fs::directory_iterator();
}

// Every regular file named `name` below `root`, in the order the walk meets
// them; unreadable corners of the tree are passed over.
void collect_named(const fs::path& root, const fs::path& name, std::vector<fs::path>& found) {
  std::error_code error;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error))
    if (it->path().filename() == name && is_regular_file_quietly(it->path())) found.push_back(it->path());
}

std::ptrdiff_t depth(const fs::path& path) { return std::distance(path.begin(), path.end()); }

}  // namespace

bool is_plain_server_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (const char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
  return true;
}

fs::path shipped_server_source(std::string_view name) {
  return data_dir() / "vendor" / "servers" / path_from_utf8(name);
}

std::optional<fs::path> bundled_source(std::string_view name, const std::optional<fs::path>& bundle_dir) {
  return bundled_source(name, bundle_dir, data_dir());
}

std::optional<fs::path> bundled_source(std::string_view name, const std::optional<fs::path>& bundle_dir,
                                       const fs::path& shipped_dir) {
  if (!is_plain_server_name(name)) return std::nullopt;
  std::vector<fs::path> roots;
  if (bundle_dir) roots.push_back(*bundle_dir);
  roots.push_back(shipped_dir);
  const fs::path leaf = path_from_utf8(name);
  for (const auto& root : roots)
    for (const auto& candidate : {root / "vendor" / "servers" / leaf, root / leaf})
      if (non_empty_directory(candidate)) return candidate;
  return std::nullopt;
}

nlohmann::ordered_json SourceRecord::to_json() const {
  nlohmann::ordered_json record = {{"source", source}};
  if (source_path) record["source_path"] = path_to_utf8(*source_path);
  if (repo) record["repo"] = *repo;
  return record;
}

SourceRecord resolve_source(std::string_view name, const std::optional<std::string>& repo,
                            const std::optional<fs::path>& bundle_dir) {
  return resolve_source(name, repo, bundle_dir, data_dir());
}

SourceRecord resolve_source(std::string_view name, const std::optional<std::string>& repo,
                            const std::optional<fs::path>& bundle_dir, const fs::path& shipped_dir) {
  if (auto local = bundled_source(name, bundle_dir, shipped_dir)) return {"bundle", std::move(local), std::nullopt};
  if (repo && !repo->empty()) return {"git", std::nullopt, *repo};
  return {"none", std::nullopt, std::nullopt};
}

std::optional<fs::path> find_runtime_python(const fs::path& runtime_dir) {
  if (!is_directory_quietly(runtime_dir)) return std::nullopt;
  static const std::vector<fs::path> names =
      kWindowsHost ? std::vector<fs::path>{"python.exe"} : std::vector<fs::path>{"python3", "python"};
  std::vector<fs::path> candidates;
  for (const auto& name : names) collect_named(runtime_dir, name, candidates);
  if (candidates.empty()) return std::nullopt;
  // The first of the shallowest: min_element keeps the earliest of equals.
  return *std::min_element(candidates.begin(), candidates.end(),
                           [](const fs::path& a, const fs::path& b) { return depth(a) < depth(b); });
}

std::string resolve_build_python(const Runtime& runtime) {
  return resolve_build_python(runtime.settings.python_path, runtime.layout, proc::path_variable());
}

std::string resolve_build_python(std::string_view python_path, const Layout& layout, std::string_view path_value) {
  if (!python_path.empty()) {
    if (!exists_quietly(path_from_utf8(python_path)))
      throw NotFoundError("python_path does not exist: " + std::string(python_path));
    return std::string(python_path);
  }
  if (auto staged = find_runtime_python(layout.runtime_dir())) return path_to_utf8(*staged);
  static constexpr std::array<std::string_view, 2> kOnPath =
      kWindowsHost ? std::array<std::string_view, 2>{"python.exe", "python3.exe"}
                   : std::array<std::string_view, 2>{"python", "python3"};
  for (const auto name : kOnPath)
    if (auto found = proc::find_on_path(name, path_value)) return path_to_utf8(*found);
  throw RuntimeError(
      "no Python interpreter available to build server venvs. The tavrin executable is a compiled program, not a "
      "Python interpreter, so it cannot create a virtual environment itself. Fix one of: set python_path in "
      "tavrin.yaml; run provision_runtime to stage a portable Python under " +
      path_to_utf8(layout.runtime_dir()) + "; or put python on PATH.");
}

}  // namespace tavrin::stack
