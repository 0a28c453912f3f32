#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/errors.h"
#include "core/fs_query.h"
#include "core/paths.h"
#include "onec/metadata_paths.h"
#include "sources/sandbox.h"
#include "tools/source_load/family.h"

namespace tavrin::tools {

namespace {

namespace fs = std::filesystem;

// The platform splits its -files value at every comma, so such a path would
// arrive as two paths that do not exist, or worse, as two that do.
void refuse_comma(const std::string& path) {
  if (path.find(',') == std::string::npos) return;
  throw ToolInputError(fmt::format(
      "cannot load '{}' by name: the platform splits the -files list at commas, so a path holding one would be "
      "read as two paths; load it with a full load (omit objects and files)",
      path));
}

// The root's own regular file at the relative path. A link, or a file reached
// through a linked directory, is not: a work tree leaves the overlay's links
// out, so the load would miss it.
bool has_file(const fs::path& root, const std::string& relative) {
  const fs::path candidate = root / path_from_utf8(relative);
  return is_regular_file_quietly(candidate) && !is_symlink_quietly(candidate) && sandbox::inside(root, candidate);
}

}  // namespace

std::vector<std::string> resolve_load_files(const std::vector<fs::path>& roots, const std::vector<std::string>& objects,
                                            const std::vector<std::string>& files) {
  // A refused path ends the call whatever else is wrong with it.
  std::vector<std::string> cleaned;
  cleaned.reserve(files.size());
  for (const auto& raw : files) {
    cleaned.push_back(sandbox::safe_relpath(raw));
    refuse_comma(cleaned.back());
  }

  std::vector<std::string> paths;
  std::unordered_set<std::string> seen;
  std::vector<std::string> problems;
  const auto take = [&](std::string path) {
    refuse_comma(path);
    if (seen.insert(path).second) paths.push_back(std::move(path));
  };

  for (const auto& name : objects) {
    std::optional<std::string> problem;
    bool found = false;
    for (const auto& root : roots) {
      try {
        const auto object_files = onec::object_paths(root, name);
        for (const auto& file : object_files) {
          auto relative = relative_utf8(root, file);
          if (has_file(root, relative)) take(std::move(relative));
        }
        found = true;
        break;
      } catch (const UnknownObject& missing) {
        problem = missing.what();
      }
    }
    if (!found && problem) problems.push_back(*problem);
  }

  for (const auto& path : cleaned) {
    const bool present = std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) { return has_file(root, path); });
    if (present) {
      take(path);
    } else {
      problems.push_back("file not found in the dump or overlay: " + path);
    }
  }

  if (!problems.empty()) {
    throw ToolInputError(fmt::format("{}", fmt::join(problems, "; ")));
  }
  return paths;
}

}  // namespace tavrin::tools
