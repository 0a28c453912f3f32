/*
 * Counts the files of task sandboxes by walking two directory levels, owners and then their tasks.
 * The owners are either the one directory that matches a slugged identity or all those found, and
 * each task gets one row with a count per area. The walks report errors through codes and do not
 * throw, so an unreadable directory shortens the answer instead of failing the call.
 */
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/fs_query.h"
#include "core/paths.h"
#include "sources/sandbox.h"
#include "tools/deploy/family.h"

namespace tavrin::tools {
namespace {

namespace fs = std::filesystem;

// The directories directly below, by name.
std::vector<fs::path> subdirectories(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code failure;
  // A directory that cannot be opened leaves the iterator at its end, so the result is empty; an
  // error midway keeps what was found so far. Links need their own test because `is_directory`
  // follows them.
  for (fs::directory_iterator it(dir, failure), end; !failure && it != end; it.increment(failure))
    if (it->is_directory(failure) && !it->is_symlink(failure)) found.push_back(it->path());
  // The file system gives no fixed order. Names compare as text, not as numbers, so task-10 comes
  // before task-2.
  std::sort(found.begin(), found.end(),
            [](const fs::path& a, const fs::path& b) { return path_to_utf8(a.filename()) < path_to_utf8(b.filename()); });
  return found;
}

// The regular files below the directory, links left out as the listing
// leaves them out; none when it does not exist or leads out of the tasks
// directory.
std::size_t count_files(const fs::path& tasks_dir, const fs::path& dir) {
  std::size_t count = 0;
  // The recursive walk does not enter linked directories by default, but it would follow a link
  // given as its starting point, so the start is checked first.
  if (!sandbox::inside(tasks_dir, dir)) return count;
  std::error_code failure;
  for (fs::recursive_directory_iterator it(dir, failure), end; !failure && it != end; it.increment(failure))
    if (!it->is_symlink(failure) && it->is_regular_file(failure)) ++count;
  return count;
}

}  // namespace

Value list_tasks(const Runtime& runtime, const std::string& identity) {
  const fs::path tasks_dir = runtime.layout.tasks_dir();
  // A host without a tasks directory gets an empty list, not an error.
  if (!is_directory_quietly(tasks_dir)) return ok_result({{"count", 0}, {"tasks", Value::array()}});

  // One identity is looked up by its slug, as the task tree names it.
  std::vector<fs::path> owners;
  // An identity without a directory leaves `owners` empty, and the answer is an ok result with
  // count 0.
  if (identity.empty()) {
    owners = subdirectories(tasks_dir);
  } else if (const fs::path owner = tasks_dir / path_from_utf8(sandbox::slug(identity, "anonymous"));
             is_directory_quietly(owner)) {
    owners.push_back(owner);
  }

  Value tasks = Value::array();
  for (const auto& owner : owners) {
    for (const auto& task : subdirectories(owner)) {
      // Both names are read from the directories, so a caller sees the slugs and not the texts
      // they were made from.
      tasks.push_back({{"identity", path_to_utf8(owner.filename())},
                       {"task_id", path_to_utf8(task.filename())},
                       {"ext_files", count_files(tasks_dir, task / "ext")},
                       {"overlay_files", count_files(tasks_dir, task / "overlay")}});
    }
  }
  return ok_result({{"count", tasks.size()}, {"tasks_dir", path_to_utf8(tasks_dir)}, {"tasks", tasks}});
}

Tool list_tasks_tool() {
  return {"list_tasks",
          "List the task sandboxes on this host, with the number of files in each task's ext and overlay areas.",
          {{"identity", ParamType::text, "Only this owner's tasks (empty: every owner)", false, ""}},
          false,
          [](const Runtime& runtime, const Args& args) { return list_tasks(runtime, args.text("identity")); },
          {.effect = Effect::reads,
           .stop = stoppable_run(),
           .needs = Needs::nothing,
           .title = "List task sandboxes",
           .idempotent = true,
           .outputs = {{"count", OutputType::integer}, {"tasks_dir", OutputType::text}, {"tasks", OutputType::list}}}};
}

}  // namespace tavrin::tools
