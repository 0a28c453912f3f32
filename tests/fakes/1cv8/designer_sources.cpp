// Configuration sources as files: /DumpConfigToFiles (full or incremental)
// and /LoadConfigFromFiles (full or of listed files). A load checks XML
// only; modules that do not compile load fine, as on the platform.

#include <algorithm>
#include <filesystem>

#include "common/config_files.h"
#include "common/files.h"
#include "common/text.h"
#include "designer.h"
#include "xml_check.h"

namespace fake1cv8 {

using fake::path_of;

namespace {

const char* const kFormats[] = {"Hierarchical", "Plain"};

// The -Format value in the platform's spelling; empty when it is not one.
std::string format_of(const std::string& value) {
  // "plain" gives "Plain", while "xml" matches neither name and gives the empty text that callers
  // report as a bad value.
  for (const char* format : kFormats) {
    if (fake::iequals(value, format)) return format;
  }
  return {};
}

// Reads one source file into the map; gives the log line of a failure.
std::optional<std::string> take_file(const std::filesystem::path& dir, const std::string& relative,
                                     fake::Sources& sources) {
  auto bytes = fake::read_file(dir / path_of(relative));
  if (!bytes) return missing_file(fake::text_of(dir / path_of(relative)));
  if (auto problem = xml_error_line(relative, *bytes)) return problem;
  // The map is touched only after the XML check passed. In a partial load this replaces the stored
  // text under the same path.
  sources[relative] = std::move(*bytes);
  return std::nullopt;
}

// The relative paths a partial load names, from -files and -listFile.
std::vector<std::string> listed_files(const BatchOptions& options) {
  std::vector<std::string> listed;
  // Backslashes become slashes so that a listed path gets the same key as the stored source. The
  // value "Catalogs\Goods.xml, ,Roles.xml" gives Catalogs/Goods.xml and Roles.xml; the blank entry
  // is dropped.
  auto add = [&listed](const std::string& entry) {
    auto path = fake::replace_all(fake::trim(entry), "\\", "/");
    if (!path.empty()) listed.push_back(path);
  };
  if (auto files = options.value("files")) {
    for (const auto& entry : fake::split(*files, ',')) add(entry);
  }
  // Both options may be given together; the entries of the list file then follow those of -files.
  if (auto list_file = options.value("listFile")) {
    for (const auto& entry : fake::split_lines(fake::read_file(path_of(*list_file)).value_or(""))) add(entry);
  }
  return listed;
}

}  // namespace

int dump_config_to_files(Session& session, const BatchOptions& options) {
  fake::DumpRequest request;
  // Without -Format the request keeps its own default. An unknown value is refused before the
  // target is looked up or a file is written.
  if (auto format = options.value("Format")) {
    request.format = format_of(*format);
    if (request.format.empty()) return fail(session, "Неверное значение параметра -Format: " + *format);
  }
  request.update = options.has("update");
  request.force = options.has("force");
  auto target = find_target(session, options, false);
  if (!target.node) return fail(session, target.error);
  auto sources = fake::sources_from_json((*target.node)["files"]);
  // The sources are passed as a copy taken from the state, so a dump does not alter the session.
  auto outcome = fake::dump_to_files(sources, path_of(options.operands[0]), request);
  if (!outcome.ok) return fail(session, outcome.error);
  session.log.add("Выгрузка конфигурации в файлы успешно завершена");
  return 0;
}

int load_config_from_files(Session& session, const BatchOptions& options) {
  const std::string& dir_text = options.operands[0];
  auto dir = path_of(dir_text);
  if (!std::filesystem::is_directory(dir)) return fail(session, "Каталог не обнаружен: " + dir_text);
  // The format is checked here but does not change how files are read; it only goes into the dump
  // info text written at the end.
  std::string format = "Hierarchical";
  if (auto value = options.value("Format")) {
    format = format_of(*value);
    if (format.empty()) return fail(session, "Неверное значение параметра -Format: " + *value);
  }
  auto target = find_target(session, options, true);
  auto listed = listed_files(options);
  bool partial = options.value("files") || options.value("listFile");
  // A partial load starts from the stored sources, so files that are not listed keep their text. A
  // full load starts empty, so a source that is no longer in the directory disappears from the
  // configuration.
  fake::Sources sources = partial ? fake::sources_from_json((*target.node)["files"]) : fake::Sources{};
  if (!partial) {
    for (const auto& relative : fake::list_files(dir)) {
      // The dump info file lies among the sources but is not one of them; taken in, it would be
      // stored as part of the configuration.
      if (relative != fake::kDumpInfoName) listed.push_back(relative);
    }
    // Only a full load needs Configuration.xml, because a partial one adds to a configuration that
    // is already there.
    bool described = std::find(listed.begin(), listed.end(), "Configuration.xml") != listed.end();
    if (!described)
      return fail(session, "Не найден файл описания конфигурации Configuration.xml в каталоге " + dir_text);
  }
  // Files are gathered in the local map and stored after the loop. When the third of five files
  // fails, the first two are dropped with it, and the target keeps its old files and "applied"
  // value.
  for (const auto& relative : listed) {
    // The path is checked before take_file joins it to the directory, since listed entries come
    // straight from the command line or a list file.
    if (!fake::safe_relative(relative)) return fail(session, "Неверный путь к файлу: " + relative);
    if (auto problem = take_file(dir, relative, sources)) return fail(session, *problem);
  }
  (*target.node)["files"] = fake::sources_to_json(sources);
  (*target.node)["applied"] = false;
  session.changed = true;
  if (options.has("updateConfigDumpInfo")) {
    // The text is built from the merged sources, so after a partial load it also covers the files
    // that were not listed.
    fake::write_file(dir / fake::kDumpInfoName, fake::dump_info_text(sources, format));
  }
  session.log.add("Загрузка конфигурации из файлов успешно завершена");
  return 0;
}

}  // namespace fake1cv8
