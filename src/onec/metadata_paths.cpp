#include "onec/metadata_paths.h"

#include <string>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/fs_query.h"
#include "core/paths.h"
#include "core/quote.h"
#include "core/text.h"
#include "core/text_case.h"

namespace tavrin::onec {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kYo = "ё";
constexpr std::string_view kYe = "е";

// A kind as the tables hold it: trimmed, lower case, without blanks, "ё" as "е".
std::string fold(std::string_view kind) {
  const std::string lower = lower_utf8(trim(kind));
  std::string folded;
  folded.reserve(lower.size());
  for (std::size_t at = 0; at < lower.size(); ++at) {
    if (lower[at] == ' ') continue;
    if (std::string_view(lower).substr(at, kYo.size()) == kYo) {
      folded.append(kYe);
      at += kYo.size() - 1;
      continue;
    }
    folded.push_back(lower[at]);
  }
  return folded;
}

// The folded key against the tables in their order of precedence: folder
// names, then Russian keys, then English keys. Empty when nothing matches.
std::string_view lookup(std::string_view key) {
  for (const auto& kind : KINDS)
    if (lower_utf8(kind.folder) == key) return kind.folder;
  for (const auto& kind : KINDS)
    if (kind.russian == key) return kind.folder;
  for (const auto& kind : KINDS)
    if (kind.english == key) return kind.folder;
  return {};
}

// The two places of one object in a dump.
struct ObjectPlace {
  fs::path description;  // <folder>/<name>.xml
  fs::path directory;    // <folder>/<name>
};

ObjectPlace place_of(const fs::path& root, const ObjectName& object) {
  const fs::path folder = root / path_from_utf8(object.folder);
  // An empty object name leaves the folder itself, as a path join would.
  const fs::path directory = object.name.empty() ? folder : folder / path_from_utf8(object.name);
  return {folder / path_from_utf8(object.name + ".xml"), directory};
}

// The description when it exists, then the files under the directory at any
// depth in path order; directories themselves are not listed.
std::vector<fs::path> files_of(const ObjectPlace& place) {
  std::vector<fs::path> paths;
  if (exists_quietly(place.description)) paths.push_back(place.description);
  if (!is_directory_quietly(place.directory)) return paths;

  std::vector<fs::path> inside;
  std::error_code ec;
  const auto options = fs::directory_options::skip_permission_denied;
  for (fs::recursive_directory_iterator it(place.directory, options, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored)) inside.push_back(it->path());
  }
  std::sort(inside.begin(), inside.end());
  paths.insert(paths.end(), inside.begin(), inside.end());
  return paths;
}

bool missing(const ObjectPlace& place) { return !exists_quietly(place.description) && !exists_quietly(place.directory); }

}  // namespace

std::string resolve_folder(std::string_view kind) {
  const std::string key = fold(kind);
  if (const auto folder = lookup(key); !folder.empty()) return std::string(folder);

  // A plural of an English key ("filtercriterions") names the same kind.
  if (key.ends_with('s')) {
    const std::string_view singular = std::string_view(key).substr(0, key.size() - 1);
    for (const auto& row : KINDS)
      if (row.english == singular) return std::string(row.folder);
  }
  throw UnknownObject(fmt::format("unknown metadata kind: {}", quoted_literal(kind)));
}

ObjectName split_name(std::string_view name) {
  std::string_view stripped = trim(name);
  while (!stripped.empty() && (stripped.front() == '/' || stripped.front() == '\\')) stripped.remove_prefix(1);
  while (!stripped.empty() && (stripped.back() == '/' || stripped.back() == '\\')) stripped.remove_suffix(1);
  std::string text(stripped);
  std::replace(text.begin(), text.end(), '\\', '/');

  // "Folder/Имя/..." is a dump path unless a dot comes before the first slash
  // ("Документ.Имя/..."); then the kind ends at the first dot.
  const std::string_view view = text;
  const auto slash = view.find('/');
  const bool dump_path = slash != std::string_view::npos && view.substr(0, slash).find('.') == std::string_view::npos;
  const auto cut = dump_path ? slash : view.find('.');
  const std::string_view kind = view.substr(0, cut);
  const std::string_view rest = cut == std::string_view::npos ? std::string_view() : view.substr(cut + 1);
  std::string_view object = rest.substr(0, rest.find('.'));
  object = object.substr(0, object.find('/'));
  // An empty object name ("Documents/.xml") would make the kind's whole
  // folder the object's directory, and a partial load would send all of it.
  if (object.empty())
    throw UnknownObject(fmt::format("expected 'Вид.Имя' (e.g. 'Документ.ЗаказКлиента'), got {}", quoted_literal(name)));
  return {resolve_folder(kind), std::string(object)};
}

std::vector<fs::path> object_paths(const fs::path& root, std::string_view name, bool must_exist) {
  const ObjectPlace place = place_of(root, split_name(name));
  if (!must_exist) return {place.description, place.directory};
  if (missing(place))
    throw UnknownObject(fmt::format("{}: neither {} nor {}/ exists in the dump", name,
                                    path_to_utf8(place.description), path_to_utf8(place.directory)));
  return files_of(place);
}

Expansion expand(const fs::path& root, const std::vector<std::string>& names, bool must_exist) {
  Expansion result;
  std::unordered_set<fs::path::string_type> seen;
  for (const auto& name : names) {
    try {
      for (auto& path : object_paths(root, name, must_exist))
        if (seen.insert(path.native()).second) result.paths.push_back(std::move(path));
    } catch (const UnknownObject& problem) {
      result.problems.emplace_back(problem.what());
    }
  }
  return result;
}

nlohmann::ordered_json describe_object(const fs::path& root, std::string_view name) {
  const ObjectName object = split_name(name);
  const ObjectPlace place = place_of(root, object);
  nlohmann::ordered_json described;
  described["object"] = std::string(name);
  described["folder"] = object.folder;
  described["name"] = object.name;
  described["xml"] = exists_quietly(place.description) ? nlohmann::ordered_json(path_to_utf8(place.description)) : nullptr;
  described["dir"] = is_directory_quietly(place.directory) ? nlohmann::ordered_json(path_to_utf8(place.directory)) : nullptr;
  described["files"] = missing(place) ? 0 : files_of(place).size();
  return described;
}

}  // namespace tavrin::onec
