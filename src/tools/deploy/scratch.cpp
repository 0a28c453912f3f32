/*
 * Names the scratch directory of a profile and task, and keeps a JSON record there of where the
 * copy came from. Reading turns a missing, malformed or incomplete record into an absent value, so
 * a caller has one case to handle.
 */
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/json_depth.h"
#include "core/paths.h"
#include "core/text.h"
#include "tools/common.h"
#include "tools/deploy/family.h"

namespace tavrin::tools {
namespace {

namespace fs = std::filesystem;

// Beside 1Cv8.1CD; the platform ignores other files in a base's directory.
constexpr std::string_view kRecord = "scratch-source.json";

}  // namespace

fs::path scratch_dir(const Runtime& runtime, std::string_view profile, std::string_view task_slug) {
  // Only the profile is slugged here; `task_slug` goes into the path as given, so it must already
  // be a slug.
  return runtime.layout.backups_dir() / "scratch" / path_from_utf8(fmt::format("{}-{}", slugify(profile), task_slug));
}

std::optional<ScratchSource> read_scratch_source(const fs::path& dir) {
  try {
    const auto bytes = read_file_bytes(dir / kRecord);
    if (!bytes || !json_nesting_within(*bytes)) return std::nullopt;
    // With exceptions off, a syntax error yields a discarded value, which is no object and fails
    // the next test.
    const auto record = Value::parse(without_bom(*bytes), nullptr, /*allow_exceptions=*/false);
    if (!record.is_object() || !record.contains("profile") || !record["profile"].is_string()) return std::nullopt;
    // A missing `file` reads as empty; one of another type makes `value` throw, and the catch
    // answers with none.
    return ScratchSource{record["profile"].get<std::string>(), record.value("file", std::string())};
  } catch (const std::exception&) {
    // Unreadable or not what was written: the copy's source is unknown.
    return std::nullopt;
  }
}

void write_scratch_source(const fs::path& dir, const ScratchSource& source) {
  const Value record = {{"profile", source.profile}, {"file", source.file}};
  write_file_atomically(dir / kRecord, record.dump(2) + "\n");
}

}  // namespace tavrin::tools
