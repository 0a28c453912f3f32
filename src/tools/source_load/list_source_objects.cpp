#include <algorithm>
#include <system_error>

#include "core/errors.h"
#include "core/fs_query.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/text_case.h"
#include "onec/metadata_paths.h"
#include "sources/sandbox.h"
#include "tools/source_load/family.h"

namespace tavrin::tools {

namespace {

namespace fs = std::filesystem;

// The entries of a directory of one sort, by name, errors read as "none".
std::vector<fs::path> entries(const fs::path& dir, bool directories) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (directories ? it->is_directory(ignored) : it->is_regular_file(ignored)) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

long long files_below(const fs::path& dir) {
  long long count = 0;
  std::error_code ec;
  const auto options = fs::directory_options::skip_permission_denied;
  for (fs::recursive_directory_iterator it(dir, options, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored)) ++count;
  }
  return count;
}

std::string name_of(const fs::path& path) { return path_to_utf8(path.filename()); }

}  // namespace

Value list_source_objects(const Runtime& runtime, const ListSourceObjectsRequest& request) {
  const fs::path dump = reference_dump(runtime, source_slug(request.slug));
  if (!is_directory_quietly(dump)) return error_result(missing_source_message(request.slug, dump));
  if (request.limit < 0) return error_result("limit must be 0 (no limit) or a positive number");

  std::optional<std::string> folder;
  if (!trim(request.kind).empty()) {
    try {
      folder = onec::resolve_folder(request.kind);
    } catch (const UnknownObject& unknown) {
      return error_result(unknown.what());
    }
  }
  const std::string filter = lower_utf8(trim(request.name_filter));

  Value objects = Value::array();
  long long total = 0;
  for (const auto& dir : entries(dump, true)) {
    const std::string folder_name = name_of(dir);
    if (folder && folder_name != *folder) continue;
    // Ext, the dump's own subdirectories and anything an operator left there
    // are no metadata objects.
    if (!std::binary_search(onec::FOLDERS.begin(), onec::FOLDERS.end(), std::string_view(folder_name))) continue;
    for (const auto& file : entries(dir, false)) {
      const std::string file_name = name_of(file);
      if (!file_name.ends_with(".xml")) continue;
      const std::string name = file_name.substr(0, file_name.size() - 4);
      if (!filter.empty() && lower_utf8(name).find(filter) == std::string::npos) continue;
      ++total;
      if (request.limit != 0 && static_cast<long long>(objects.size()) >= request.limit) continue;
      const fs::path object_dir = dir / path_from_utf8(name);
      const long long files = 1 + (is_directory_quietly(object_dir) ? files_below(object_dir) : 0);
      objects.push_back({{"object", folder_name + "." + name}, {"files", files}});
    }
  }

  Value fields;
  fields["slug"] = request.slug;
  fields["config_dir"] = path_to_utf8(dump);
  fields["total"] = total;
  fields["returned"] = objects.size();
  fields["incremental_dump"] = is_regular_file_quietly(dump / path_from_utf8(sandbox::DUMP_INFO));
  fields["objects"] = std::move(objects);
  return ok_result(fields);
}

Tool list_source_objects_tool() {
  return {"list_source_objects",
          "List the metadata objects a configuration source's dump holds (e.g. Documents.ЗаказКлиента) with the"
          " number of files of each, so they can be named to load_config_source. Read-only; filter by kind"
          " (Документ, Document or Documents) and by a part of the name.",
          {{"slug", ParamType::text, "The configuration source (as prepare_config_source named it)", true},
           {"kind", ParamType::text, "Only objects of this kind, in Russian, English or folder form", false, ""},
           {"name_filter", ParamType::text, "Only objects whose name contains this text (any letter case)", false, ""},
           {"limit", ParamType::integer, "At most this many objects (0: all)", false, 200}},
          false,
          [](const Runtime& runtime, const Args& args) {
            return list_source_objects(runtime, {.slug = args.text("slug"),
                                                 .kind = args.text("kind"),
                                                 .name_filter = args.text("name_filter"),
                                                 .limit = args.integer("limit")});
          },
          {.effect = Effect::reads,
           .stop = stoppable_run(),
           .needs = Needs::nothing,
           .title = "List a source's metadata objects",
           .idempotent = true,
           .classes = {{"kind", ValueClass::free_text}, {"name_filter", ValueClass::free_text}},
           .outputs = {{"slug", OutputType::text},
                       {"config_dir", OutputType::text},
                       {"total", OutputType::integer},
                       {"returned", OutputType::integer},
                       {"incremental_dump", OutputType::boolean},
                       {"objects", OutputType::list}}}};
}

}  // namespace tavrin::tools
