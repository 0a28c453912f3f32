/*
 * Works out which command-line options make another run of the program use the same stack as this
 * one, and prepares the settings file so that `--config` alone is enough for a boot entry. Both
 * jobs read the file with no option beside it and compare the root it gives with the running
 * layout's. The file is written only when nothing exists at its path; an existing one is left as
 * it is, and a mismatch comes back as text for the operator.
 */
#include "stack/settings_file.h"

#include <exception>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/fs_query.h"
#include "core/paths.h"
#include "core/settings.h"

namespace tavrin::stack {
namespace {

namespace fs = std::filesystem;

// The stack root the file gives when it is read with no option beside it,
// or why it gives none.
struct SettingsAlone {
  std::optional<fs::path> root;
  std::string failure;
};

SettingsAlone read_settings_alone(const fs::path& file) {
  try {
    // The empty second argument keeps this run's own options out, so a root given only on the
    // command line does not count as the file's.
    return {load_settings(file, {}).stack_root, {}};
  } catch (const std::exception& failure) {
    return {std::nullopt, failure.what()};
  }
}

bool same_stack_directory(const fs::path& one, const fs::path& other) {
  std::error_code error;
  // Sees through symbolic links, but needs the directories to exist; with the error code a missing
  // one does not throw, and the spelling decides below: /srv/a/../stack matches /srv/stack.
  if (fs::equivalent(one, other, error)) return true;
  return one.lexically_normal() == other.lexically_normal();
}

// A YAML scalar in single quotes: nothing inside is an escape, a quote is
// written twice.
std::string yaml_single_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c;
    // /srv/o'neil becomes '/srv/o''neil'.
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

}  // namespace

fs::path settings_file(const Runtime& runtime) {
  if (runtime.settings.file) return *runtime.settings.file;
  return runtime.layout.tavrin_yaml();
}

proc::Argv settings_arguments(const Runtime& runtime) {
  const fs::path file = settings_file(runtime);
  const std::string root = path_to_utf8(runtime.layout.root());
  if (!is_regular_file_quietly(file)) return {"--stack-root", root};
  const SettingsAlone alone = read_settings_alone(file);
  if (alone.root && same_stack_directory(*alone.root, runtime.layout.root())) return {"--config", path_to_utf8(file)};
  // The file is still passed for its other settings; the root is added because the file alone
  // gives another one or cannot be read.
  return {"--config", path_to_utf8(file), "--stack-root", root};
}

std::string settings_arguments_text(const Runtime& runtime) { return proc::display(settings_arguments(runtime)); }

// Returns nothing when the file will do, otherwise the reason it will not.
std::optional<std::string> make_settings_file_usable(const Runtime& runtime) {
  const fs::path file = settings_file(runtime);
  const std::string file_text = path_to_utf8(file);
  const std::string root = path_to_utf8(runtime.layout.root());
  if (!exists_quietly(file)) {
    try {
      fs::create_directories(file.parent_path());
      write_file_atomically(file, fmt::format("stack_root: {}\n", yaml_single_quoted(root)));
    } catch (const std::exception& failure) {
      return fmt::format("could not write the settings file {} the boot entry needs: {}", file_text, failure.what());
    }
    return std::nullopt;
  }
  const SettingsAlone alone = read_settings_alone(file);
  if (alone.root && same_stack_directory(*alone.root, runtime.layout.root())) return std::nullopt;
  const std::string why = alone.root ? fmt::format("it names another stack root, {}", path_to_utf8(*alone.root))
                                     : fmt::format("read alone it fails: {}", alone.failure);
  return fmt::format(
      "cannot create a boot entry that would not work: the entry runs the program with --config {} alone, and {}. "
      "Put the line \"stack_root: {}\" into that file (or use the stack's own settings file) and apply again.",
      file_text, why, root);
}

}  // namespace tavrin::stack
