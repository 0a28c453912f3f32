#include "common/config_files.h"

#include <regex>

#include "common/files.h"
#include "common/text.h"

namespace fake {

namespace {

std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string xml_unescape(std::string text) {
  text = replace_all(std::move(text), "&lt;", "<");
  text = replace_all(std::move(text), "&gt;", ">");
  text = replace_all(std::move(text), "&quot;", "\"");
  text = replace_all(std::move(text), "&apos;", "'");
  return replace_all(std::move(text), "&amp;", "&");
}

}  // namespace

bool safe_relative(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  if (path.size() > 1 && path[1] == ':') return false;
  for (const auto& part : split(replace_all(path, "\\", "/"), '/')) {
    if (part == "..") return false;
  }
  return true;
}

std::string dump_info_text(const Sources& sources, const std::string& format) {
  std::string text = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  text += "<ConfigDumpInfo xmlns=\"http://v8.1c.ru/8.3/xcf/dumpinfo\" format=\"" + xml_escape(format) +
          "\" version=\"2.17\">\r\n";
  text += "\t<ConfigVersions>\r\n";
  for (const auto& [path, bytes] : sources) {
    text += "\t\t<Metadata name=\"" + xml_escape(path) + "\" configVersion=\"" + version_hash(bytes) + "\"/>\r\n";
  }
  text += "\t</ConfigVersions>\r\n</ConfigDumpInfo>\r\n";
  return text;
}

std::optional<DumpInfo> read_dump_info(const std::filesystem::path& dir) {
  auto text = read_file(dir / kDumpInfoName);
  if (!text) return std::nullopt;
  DumpInfo info;
  static const std::regex format_attribute(R"re(<ConfigDumpInfo[^>]*\sformat="([^"]*)")re");
  static const std::regex entry(R"re(<Metadata\s+name="([^"]*)"\s+configVersion="([^"]*)")re");
  std::smatch match;
  if (std::regex_search(*text, match, format_attribute)) info.format = xml_unescape(match[1]);
  for (std::sregex_iterator it(text->begin(), text->end(), entry), end; it != end; ++it) {
    info.versions[xml_unescape((*it)[1])] = (*it)[2];
  }
  return info;
}

DumpOutcome dump_to_files(const Sources& sources, const std::filesystem::path& dir, const DumpRequest& request) {
  DumpOutcome outcome;
  auto previous = read_dump_info(dir);
  bool incremental = request.update;
  if (incremental && !previous) {
    if (!request.force) {
      outcome.error = "Инкрементальная выгрузка невозможна: в каталоге " + text_of(dir) + " нет файла " + kDumpInfoName;
      return outcome;
    }
    incremental = false;
  }
  if (incremental && previous->format != request.format) {
    if (!request.force) {
      outcome.error = "Инкрементальная выгрузка невозможна: формат выгрузки в каталоге (" + previous->format +
                      ") отличается от запрошенного (" + request.format + ")";
      return outcome;
    }
    incremental = false;
  }
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  for (const auto& [path, bytes] : sources) {
    if (!safe_relative(path)) continue;
    if (incremental) {
      auto known = previous->versions.find(path);
      if (known != previous->versions.end() && known->second == version_hash(bytes)) continue;
    }
    if (!write_file(dir / path_of(path), bytes)) {
      outcome.error = "Ошибка записи файла " + text_of(dir / path_of(path));
      return outcome;
    }
    ++outcome.written;
  }
  if (previous) {
    for (const auto& [path, version] : previous->versions) {
      if (!sources.count(path) && safe_relative(path)) std::filesystem::remove(dir / path_of(path), ignored);
    }
  }
  if (!write_file(dir / kDumpInfoName, dump_info_text(sources, request.format))) {
    outcome.error = "Ошибка записи файла " + text_of(dir / kDumpInfoName);
    return outcome;
  }
  outcome.ok = true;
  return outcome;
}

}  // namespace fake
