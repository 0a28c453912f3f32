#include "tools/dump_places.h"

#include <vector>

#include <fmt/format.h>

#include "core/paths.h"
#include "sources/onec_configs.h"
#include "sources/sandbox.h"

namespace tavrin::tools {
namespace {

namespace fs = std::filesystem;

// How `a` stands to `b`, both resolved: "is", "holds" or "lies inside"; none
// when they are apart.
std::optional<std::string_view> placement(const fs::path& a, const fs::path& b) {
  const bool a_in_b = sandbox::inside(b, a);
  const bool b_in_a = sandbox::inside(a, b);
  if (a_in_b && b_in_a) return "is";
  if (b_in_a) return "holds";
  if (a_in_b) return "lies inside";
  return std::nullopt;
}

}  // namespace

fs::path stack_path(const Runtime& runtime, std::string_view text) {
  const fs::path given = path_from_utf8(text);
  if (given.is_absolute()) return given;
  return (runtime.layout.root() / given).lexically_normal();
}

std::optional<std::string> dump_place_problem(const Runtime& runtime, const fs::path& dir) {
  for (const auto& rebuilt : {runtime.layout.data_dir() / "work", runtime.layout.tasks_dir()})
    if (const auto how = placement(dir, rebuilt))
      return fmt::format("a configuration dump cannot live at {}: it {} {}, where the program deletes and rebuilds "
                         "work trees and task sandboxes. Choose a directory outside {} and {}.",
                         path_to_utf8(dir), *how, path_to_utf8(rebuilt), path_to_utf8(runtime.layout.data_dir() / "work"),
                         path_to_utf8(runtime.layout.tasks_dir()));
  return std::nullopt;
}

std::optional<std::string> work_tree_problem(const Runtime& runtime, const fs::path& reference, const fs::path& work) {
  struct Dump {
    std::string name;
    fs::path dir;
  };
  std::vector<Dump> dumps{{"", reference}};
  for (const auto& entry : sources::list_onec_configs(runtime.layout.onec_configs_yaml())) {
    const auto dir = entry.find("path");
    if (dir == entry.end() || !dir->is_string() || dir->get_ref<const std::string&>().empty()) continue;
    const auto name = entry.find("name");
    dumps.push_back({name != entry.end() && name->is_string() ? name->get<std::string>() : std::string(),
                     stack_path(runtime, dir->get_ref<const std::string&>())});
  }
  for (const auto& dump : dumps) {
    const auto how = placement(work, dump.dir);
    if (!how) continue;
    const std::string whose = dump.name.empty() ? "" : fmt::format(" (registered as '{}')", dump.name);
    return fmt::format("refusing to rebuild the work tree {}: it {} the reference dump {}{}, and rebuilding it "
                       "would delete that dump. Register the dump outside {} and {} (prepare_config_source with "
                       "another dest).",
                       path_to_utf8(work), *how, path_to_utf8(dump.dir), whose,
                       path_to_utf8(runtime.layout.data_dir() / "work"), path_to_utf8(runtime.layout.tasks_dir()));
  }
  return std::nullopt;
}

}  // namespace tavrin::tools
