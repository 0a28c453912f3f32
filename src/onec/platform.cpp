/*
 * Discovers what 1C software a host has: platform builds under the known roots, infobases
 * registered in ibases.v8i files, and .hbk files beside the programs, and renders them as JSON.
 * Overloads that take no list find their input and pass it to the overload that does the work, so
 * the same logic runs on explicit paths. find_platforms sorts builds newest first and
 * select_platform returns the first that fits, so a caller supplying its own list must keep that
 * order to get the newest. Nothing is cached; each discovery reads the disk again.
 */
#include "onec/platform.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "core/fs_query.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/text.h"
#include "core/text_case.h"
#include "core/utf8.h"
#include "onec/host.h"
#include "proc/console_text.h"
#include "proc/process.h"

namespace fs = std::filesystem;

namespace tavrin::onec {

namespace {



// Four groups of decimal digits separated by dots, nothing else.
bool is_version_name(std::string_view name) {
  // "8.3.24.1467" passes with four groups; "8.3.24" ends after three, and "8.3.24.1467.1" fails at
  // the dot after the fourth. A leading, trailing or doubled dot leaves an empty group and fails
  // too.
  int groups = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t start = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
    if (at == start) return false;
    ++groups;
    if (at == name.size()) return groups == 4;
    if (name[at] != '.' || groups == 4) return false;
    ++at;
  }
}

// The version as numbers; a text that is not one is the single number 0.
std::vector<unsigned long long> version_key(std::string_view version) {
  std::vector<unsigned long long> numbers;
  std::size_t at = 0;
  while (true) {
    const std::size_t start = at;
    unsigned long long value = 0;
    while (at < version.size() && version[at] >= '0' && version[at] <= '9') {
      value = value * 10 + static_cast<unsigned long long>(version[at] - '0');
      ++at;
    }
    // An empty group, as in "8.3." or "8..3", makes the whole text a non-version, and the numbers
    // gathered so far are dropped.
    if (at == start) return {0};
    numbers.push_back(value);
    if (at == version.size()) return numbers;
    if (version[at] != '.') return {0};
    ++at;
  }
}

// The host's executable suffix is added here, so callers pass the bare program name.
std::optional<fs::path> existing_file(const fs::path& dir, std::string_view program) {
  fs::path candidate = dir / executable_name(program);
  if (fs::exists(candidate)) return candidate;
  return std::nullopt;
}

// Read on Windows only; clang would otherwise refuse it as never needed elsewhere.
[[maybe_unused]] std::optional<std::string> non_empty_environment(const std::string& name) {
  auto value = environment_value(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// Bytes from 0x80 up count as word bytes, which keeps multi-byte UTF-8 letters in one piece. The
// parameter is unsigned because a plain char may be negative there.
bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

bool is_connect_blank(char c) { return kBlanks.find(c) != std::string_view::npos; }

// Every `word = "value"` pair of a Connect string, keys lower-cased, the last
// of a repeated key winning.
std::map<std::string, std::string> connect_pairs(std::string_view connect) {
  // For Srvr="srv";Ref="db"; the result is srvr → srv and ref → db. The semicolons are skipped
  // like any other byte that is not part of a word.
  std::map<std::string, std::string> pairs;
  std::size_t at = 0;
  while (at < connect.size()) {
    if (!is_word_byte(static_cast<unsigned char>(connect[at]))) {
      ++at;
      continue;
    }
    const std::size_t word_start = at;
    while (at < connect.size() && is_word_byte(static_cast<unsigned char>(connect[at]))) ++at;
    const std::size_t word_end = at;
    std::size_t cursor = at;
    while (cursor < connect.size() && is_connect_blank(connect[cursor])) ++cursor;
    // A word without `=` and an opening quote is no key. The scan goes on from the end of that
    // word, so a real key after it is still found.
    if (cursor == connect.size() || connect[cursor] != '=') continue;
    ++cursor;
    while (cursor < connect.size() && is_connect_blank(connect[cursor])) ++cursor;
    if (cursor == connect.size() || connect[cursor] != '"') continue;
    const std::size_t close = connect.find('"', cursor + 1);
    // A value whose quote never closes is left out rather than taken to the end of the text.
    if (close == std::string_view::npos) continue;
    pairs[lower_utf8(connect.substr(word_start, word_end - word_start))] =
        std::string(connect.substr(cursor + 1, close - cursor - 1));
    // Continues behind the closing quote, so words inside the value are not mistaken for keys.
    at = close + 1;
  }
  return pairs;
}

// The file key is tested before srvr, so a string holding both is a file infobase.
// Srvr="srv";Ref="db"; gives kind "server" and target "srv/db"; with neither key the raw Connect
// text becomes the target. The srvr, ref and file fields are present in every entry, empty when
// the pair is absent.
nlohmann::ordered_json infobase_entry(const std::string& name, const std::map<std::string, std::string>& fields) {
  const auto connect_field = fields.find("Connect");
  const std::string connect = connect_field == fields.end() ? "" : connect_field->second;
  const auto pairs = connect_pairs(connect);
  const auto value = [&pairs](const char* key) {
    const auto found = pairs.find(key);
    return found == pairs.end() ? std::string() : found->second;
  };

  nlohmann::ordered_json entry;
  entry["name"] = name;
  if (pairs.contains("file")) {
    entry["kind"] = "file";
    entry["target"] = value("file");
  } else if (pairs.contains("srvr")) {
    entry["kind"] = "server";
    entry["target"] = value("srvr") + "/" + value("ref");
  } else {
    entry["kind"] = "unknown";
    entry["target"] = connect;
  }
  entry["srvr"] = value("srvr");
  entry["ref"] = value("ref");
  entry["file"] = value("file");
  return entry;
}

// Runs the interpreter found by name and waits at most ten seconds. A failed start, an
// unsuccessful run or unexpected output gives an empty string, so a missing Python does not fail
// the host summary.
std::string python_version() {
  const proc::Argv command{kWindowsHost ? "python" : "python3", "--version"};
  nlohmann::ordered_json record;
  try {
    record = proc::run(command, proc::RunOptions{.timeout = std::chrono::seconds(10)});
  } catch (const std::exception&) {
    return "";
  }
  if (!record.value("success", false)) return "";
  // "Python 3.11.2"
  const std::string output = record.value("output", "");
  const auto blank = output.find(' ');
  if (blank == std::string::npos) return "";
  const auto version = trim(std::string_view(output).substr(blank + 1));
  const auto numbers = version_key(version);
  // Exactly three numbers are accepted: "3.11.2" passes, while "3.13.0rc1" turns into the single
  // number 0 in version_key and is rejected.
  if (numbers.size() != 3) return "";
  return std::string(version);
}

}  // namespace

std::string current_os() { return kWindowsHost ? "windows" : "linux"; }

std::string executable_name(std::string_view program) {
  return kWindowsHost ? std::string(program) + ".exe" : std::string(program);
}

std::string_view capability_name(Capability capability) {
  switch (capability) {
    case Capability::designer:
      return "designer";
    case Capability::ibcmd:
      return "ibcmd";
    case Capability::rac:
      return "rac";
  }
  // Reached only by a value outside the enumerators. The switch has no default label, so compilers
  // can warn when a new capability is not handled.
  return "designer";
}

std::vector<std::string> PlatformInstall::capabilities() const {
  std::vector<std::string> words;
  // Follows the order of CAPABILITIES, so the words come out in the same order for every build.
  for (const auto capability : CAPABILITIES)
    if (can(capability)) words.emplace_back(capability_name(capability));
  return words;
}

bool PlatformInstall::can(Capability capability) const {
  switch (capability) {
    case Capability::designer:
      return thick.has_value();
    case Capability::ibcmd:
      return ibcmd.has_value();
    case Capability::rac:
      return rac.has_value();
  }
  return false;
}

nlohmann::ordered_json PlatformInstall::as_dict() const {
  // A program the build lacks becomes JSON null; its key stays in the object.
  const auto text = [](const std::optional<fs::path>& path) -> nlohmann::ordered_json {
    if (!path) return nullptr;
    return path_to_utf8(*path);
  };
  nlohmann::ordered_json dict;
  dict["version"] = version;
  dict["bin_dir"] = path_to_utf8(bin_dir);
  dict["thick"] = text(thick);
  dict["ibcmd"] = text(ibcmd);
  dict["rac"] = text(rac);
  dict["capabilities"] = capabilities();
  return dict;
}

bool newer_version(std::string_view a, std::string_view b) { return version_key(a) > version_key(b); }

std::vector<fs::path> platform_roots() {
  if constexpr (kWindowsHost) {
    std::vector<fs::path> roots;
    // In a 64-bit process the first two variables normally name the same directory. The repeated
    // root does no harm, since find_platforms keeps one entry per version.
    for (const char* variable : {"ProgramW6432", "ProgramFiles", "ProgramFiles(x86)"}) {
      if (auto value = non_empty_environment(variable)) roots.push_back(path_from_utf8(*value) / "1cv8");
    }
    return roots;
  }
  return {"/opt/1cv8/x86_64", "/opt/1cv8/i386", "/opt/1C/v8.3/x86_64", "/opt/1C/v8.3/i386"};
}

std::vector<PlatformInstall> find_platforms() { return find_platforms(platform_roots()); }

std::vector<PlatformInstall> find_platforms(const std::vector<fs::path>& roots) {
  std::vector<PlatformInstall> found;
  for (const auto& root : roots) {
    if (!is_directory_quietly(root)) continue;
    for (const auto& entry : fs::directory_iterator(root)) {
      const std::string name = path_to_utf8(entry.path().filename());
      if (!is_version_name(name) || !entry.is_directory()) continue;
      // Some builds keep their programs in a bin directory, others directly in the version
      // directory; both layouts are accepted.
      const fs::path bin = is_directory_quietly(entry.path() / "bin") ? entry.path() / "bin" : entry.path();
      PlatformInstall install{
          .version = name,
          .bin_dir = bin,
          .thick = existing_file(bin, "1cv8"),
          .ibcmd = existing_file(bin, "ibcmd"),
          .rac = existing_file(bin, "rac"),
      };
      // A directory with only rac, or with none of the three programs, is not listed as a build.
      if (!install.thick && !install.ibcmd) continue;
      auto same = std::find_if(found.begin(), found.end(),
                               [&name](const PlatformInstall& known) { return known.version == name; });
      // When two roots hold the same version, the later root replaces the earlier entry whole, so
      // the programs of the two are never mixed. The order of the roots therefore sets the
      // precedence.
      if (same != found.end()) {
        *same = std::move(install);
      } else {
        found.push_back(std::move(install));
      }
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const PlatformInstall& a, const PlatformInstall& b) {
    return newer_version(a.version, b.version);
  });
  return found;
}

// A given version is matched as a text prefix: "8.3.24" takes the first listed 8.3.24.x build. The
// capability is not checked in that case, so the caller must test the returned build for the
// program it needs. Without a version, the first build with the capability wins, or simply the
// first when none is asked for.
std::optional<PlatformInstall> select_platform(const std::optional<std::string>& version,
                                               const std::vector<PlatformInstall>& installs,
                                               std::optional<Capability> capability) {
  if (installs.empty()) return std::nullopt;
  if (version && !version->empty()) {
    for (const auto& install : installs) {
      if (install.version.starts_with(*version)) return install;
    }
    return std::nullopt;
  }
  for (const auto& install : installs) {
    if (!capability || install.can(*capability)) return install;
  }
  return std::nullopt;
}

std::optional<PlatformInstall> select_platform(const std::optional<std::string>& version,
                                               std::optional<Capability> capability) {
  return select_platform(version, find_platforms(), capability);
}

std::vector<fs::path> ibases_candidates() {
  std::vector<fs::path> candidates;
  if constexpr (kWindowsHost) {
    // The user's own list comes before the shared one; list_infobases keeps the first entry of a
    // name, so this order lets the user's entry win.
    for (const char* variable : {"APPDATA", "ALLUSERSPROFILE"}) {
      if (auto value = non_empty_environment(variable)) {
        candidates.push_back(path_from_utf8(*value) / "1C" / "1CEStart" / "ibases.v8i");
      }
    }
    return candidates;
  }
  if (auto home = home_directory()) {
    candidates.push_back(*home / ".1C" / "1cestart" / "ibases.v8i");
    candidates.push_back(*home / ".1cv8" / "1C" / "1cestart" / "ibases.v8i");
  }
  return candidates;
}

std::vector<fs::path> ibases_files() {
  std::vector<fs::path> files;
  for (auto& candidate : ibases_candidates()) {
    if (is_regular_file_quietly(candidate)) files.push_back(std::move(candidate));
  }
  return files;
}

std::string read_list_text(const fs::path& file) {
  // A file that yields no bytes becomes empty text, and so an empty list of infobases.
  const std::string bytes = read_file_bytes(file).value_or("");
  const std::string_view body = without_bom(bytes);
  // UTF-8 has to be tried first: cp1251 assigns a character to nearly every byte, so it would
  // accept UTF-8 text and garble it. Replacement characters are the last resort when both
  // decodings fail.
  if (!utf8::first_invalid(body)) return std::string(body);
  if (auto cyrillic = proc::decode_strict(bytes, "cp1251")) return *cyrillic;
  return utf8_replaced(body);
}

std::vector<nlohmann::ordered_json> parse_ibases(std::string_view text) {
  std::vector<nlohmann::ordered_json> entries;
  std::optional<std::string> section;
  std::map<std::string, std::string> fields;
  // A section is complete only when the next header or the end of the text is reached, so this
  // runs at both points. Before the first header there is no section and nothing is added.
  const auto finish = [&] {
    if (section) entries.push_back(infobase_entry(*section, fields));
  };
  for (const auto raw : split_lines(text)) {
    const auto line = trim(raw);
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      finish();
      section = std::string(trim(line.substr(1, line.size() - 2)));
      fields.clear();
      continue;
    }
    const auto equals = line.find('=');
    // Lines ahead of the first header, and lines without `=`, are ignored.
    if (!section || equals == std::string_view::npos) continue;
    // Splits at the first `=` only, so Connect=File="C:\db"; keeps File="C:\db"; whole as the
    // value. A key repeated within a section keeps its last value.
    fields[std::string(trim(line.substr(0, equals)))] = std::string(trim(line.substr(equals + 1)));
  }
  finish();
  return entries;
}

std::vector<nlohmann::ordered_json> list_infobases(const std::vector<fs::path>& files) {
  std::vector<nlohmann::ordered_json> merged;
  std::vector<std::string> seen;
  for (const auto& file : files) {
    for (auto& entry : parse_ibases(read_list_text(file))) {
      const std::string name = entry["name"];
      // Names are compared exactly, including letter case. The first entry of a name stays,
      // whether the repeat is in the same file or a later one.
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
      seen.push_back(name);
      entry["source"] = path_to_utf8(file);
      merged.push_back(std::move(entry));
    }
  }
  return merged;
}

std::vector<nlohmann::ordered_json> list_infobases() { return list_infobases(ibases_files()); }

std::vector<fs::path> find_hbk(const std::optional<fs::path>& bin_dir) {
  if (bin_dir) {
    // Wraps the directory in a nameless build so that both ways share one search; only bin_dir is
    // read there.
    return find_hbk(std::vector<PlatformInstall>{PlatformInstall{.version = {}, .bin_dir = *bin_dir, .thick = {}, .ibcmd = {}, .rac = {}}});
  }
  return find_hbk(find_platforms());
}

std::vector<fs::path> find_hbk(const std::vector<PlatformInstall>& installs) {
  std::vector<fs::path> files;
  for (const auto& install : installs) {
    if (!is_directory_quietly(install.bin_dir)) continue;
    std::vector<fs::path> here;
    for (const auto& entry : fs::directory_iterator(install.bin_dir)) {
      if (entry.is_regular_file() && path_to_utf8(entry.path().filename()).ends_with(".hbk")) {
        here.push_back(entry.path());
      }
    }
    // Directory iteration has no defined order, so each build's files are sorted by path; the
    // builds themselves stay in the order given.
    std::sort(here.begin(), here.end());
    files.insert(files.end(), here.begin(), here.end());
  }
  return files;
}

std::vector<nlohmann::ordered_json> list_hbk(const std::vector<fs::path>& files) {
  std::vector<nlohmann::ordered_json> entries;
  for (const auto& file : files) {
    nlohmann::ordered_json entry;
    entry["name"] = path_to_utf8(file.filename());
    entry["path"] = path_to_utf8(file);
    // The files must still exist at this point, because file_size throws when it cannot read one.
    entry["size"] = fs::file_size(file);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<nlohmann::ordered_json> list_hbk() { return list_hbk(find_hbk()); }

std::vector<nlohmann::ordered_json> list_platforms(const std::vector<PlatformInstall>& installs) {
  std::vector<nlohmann::ordered_json> dicts;
  for (const auto& install : installs) dicts.push_back(install.as_dict());
  return dicts;
}

std::vector<nlohmann::ordered_json> list_platforms() { return list_platforms(find_platforms()); }

// Starts a Python process on each call through python_version, so it can take up to that call's
// timeout.
nlohmann::ordered_json host_summary() {
  const HostSystem system = host_system();
  nlohmann::ordered_json summary;
  summary["os"] = current_os();
  summary["platform"] = system.platform;
  summary["arch"] = system.arch;
  summary["hostname"] = system.hostname;
  summary["python"] = python_version();
  return summary;
}

}  // namespace tavrin::onec
