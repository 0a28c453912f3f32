#include "install/seven_zip.h"

#include "core/fs_query.h"
#include "core/paths.h"
#include "core/platform.h"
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

std::vector<std::string> looked_in() {
  std::string names;
  for (const auto name : SEVENZIP_NAMES) names += (names.empty() ? "" : ", ") + std::string(name);
  std::vector<std::string> places{"PATH: " + names};
  for (const auto& place : sevenzip_places()) places.push_back(path_to_utf8(place));
  return places;
}

}  // namespace tavrin::install
