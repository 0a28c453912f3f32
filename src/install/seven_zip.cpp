#include "install/seven_zip.h"

#include <tuple>

#include "core/fs_query.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/text_case.h"
#include "proc/search_path.h"

namespace tavrin::install {

namespace fs = std::filesystem;

std::vector<fs::path> sevenzip_places() {
  std::vector<fs::path> places;
  if constexpr (kWindowsHost)
    for (const auto place : SEVENZIP_PLACES) places.push_back(path_from_utf8(place));
  return places;
}

std::optional<fs::path> find_7zip(std::string_view path_value, const std::vector<fs::path>& places) {
  for (const auto name : SEVENZIP_NAMES)
    if (auto found = proc::find_on_path(name, path_value)) return found;
  for (const auto& place : places)
    if (is_regular_file_quietly(place)) return place;
  return std::nullopt;
}

std::optional<fs::path> find_7zip() { return find_7zip(proc::path_variable(), sevenzip_places()); }

std::optional<std::map<std::string, std::string>> environment_reaching(
    const fs::path& seven_zip, const std::vector<std::pair<std::string, std::string>>& variables) {
  const auto is_path = [](std::string_view name) { return lower_utf8(name) == "path"; };
  std::string path_name = "PATH";
  std::string path_value;
  for (const auto& [name, value] : variables)
    if (is_path(name)) std::tie(path_name, path_value) = std::tie(name, value);
  const fs::path dir = seven_zip.parent_path();
  for (const auto& listed : proc::search_dirs(path_value))
    if (listed == dir) return std::nullopt;
  std::map<std::string, std::string> environment;
  for (const auto& [name, value] : variables)
    if (!is_path(name)) environment[name] = value;
  const char separator = kWindowsHost ? ';' : ':';
  environment[path_name] = path_value.empty() ? path_to_utf8(dir) : path_to_utf8(dir) + separator + path_value;
  return environment;
}

std::vector<std::string> looked_in() {
  std::string names;
  for (const auto name : SEVENZIP_NAMES) names += (names.empty() ? "" : ", ") + std::string(name);
  std::vector<std::string> places{"PATH: " + names};
  for (const auto& place : sevenzip_places()) places.push_back(path_to_utf8(place));
  return places;
}

}  // namespace tavrin::install
