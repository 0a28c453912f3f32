#include "core/settings.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <regex>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "core/errors.h"
#include "core/fs_query.h"
#include "core/layout.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/utf8.h"
#include "core/project_name.h"
#include "core/shell_allowlist.h"
#include "core/text.h"
#include "core/yaml_documents.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Windows writes %NAME% references and "\" after "~"; elsewhere both are
// ordinary characters of a path.
constexpr bool kWindowsForms = kWindowsHost;

fs::path utf8_path(std::string_view text) { return path_from_utf8(text); }

std::string utf8_text(const fs::path& path) { return path_to_utf8(path); }

// ---- text helpers -----------------------------------------------------------

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string ascii_lower(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string ascii_upper(std::string text) {
  for (auto& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::optional<std::string> environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> home_directory() {
  if (auto home = environment("HOME")) return home;
  if (kWindowsForms) return environment("USERPROFILE");
  return std::nullopt;
}


// ---- the stack root ---------------------------------------------------------

fs::path resolve_stack_root(const std::string& text) {
  const fs::path given = utf8_path(expand_user_and_vars(text));
  std::error_code ec;
  fs::path absolute = fs::absolute(given, ec);
  if (ec) absolute = given;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) resolved = absolute.lexically_normal();
  // "a/b/" names the same directory as "a/b"; keep one spelling of it.
  if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
  return resolved;
}

// ---- reading the file -------------------------------------------------------

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw SettingsFileError(
        fmt::format("{}: cannot read the settings file: {}", utf8_text(file), errno_code(errno).message()));
  }
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad())
    throw SettingsFileError(fmt::format("{}: cannot read the settings file", utf8_text(file)));
  return bytes;
}

// yaml-cpp keeps every pair of a mapping, but a lookup finds only the first:
// a line the operator appended to override an earlier one would be ignored
// without a word. A key given twice is therefore refused.
void refuse_repeated_keys(const YAML::Node& mapping, const std::string& path_text) {
  std::map<std::string, int> first_line;
  for (const auto& pair : mapping) {
    if (!pair.first.IsScalar()) continue;
    const int line = pair.first.Mark().line + 1;
    const auto [seen, fresh] = first_line.emplace(pair.first.Scalar(), line);
    if (!fresh)
      throw SettingsFileError(fmt::format("{}: key '{}' is given twice (lines {} and {})", path_text,
                                          pair.first.Scalar(), seen->second, line));
  }
}

// The top-level mapping of a settings file; an empty document is an empty
// mapping, and a path that is not a regular file counts as no file at all.
YAML::Node read_settings_file(const fs::path& file) {
  if (!is_regular_file_quietly(file)) return YAML::Node(YAML::NodeType::Map);

  const std::string path_text = utf8_text(file);
  std::string text = read_bytes(file);
  const std::size_t bom = text.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
  text.erase(0, bom);
  if (const auto offset = utf8::first_invalid(text))
    throw SettingsFileError(fmt::format("{}: not valid UTF-8 (byte 0x{:02X} at offset {})",
                                        path_text, static_cast<unsigned char>(text[*offset]),
                                        *offset + bom));
  if (const auto offset = yaml_forbidden_control(text))
    throw SettingsFileError(fmt::format("{}: not a text file (control byte 0x{:02X} at offset {})", path_text,
                                        static_cast<unsigned char>(text[*offset]), *offset + bom));

  // The documents are counted before the one is loaded: loading them all
  // never ends for some malformed texts (yaml_documents.h).
  std::size_t documents = 0;
  YAML::Node document;
  try {
    documents = yaml_documents_up_to(text, 2);
    if (documents == 1) document = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    throw SettingsFileError(fmt::format("{}: malformed YAML at line {}, column {}: {}", path_text,
                                        e.mark.line + 1, e.mark.column + 1, e.msg));
  }
  if (documents > 1)
    throw SettingsFileError(
        fmt::format("{}: malformed YAML: expected one document, found more than one", path_text));
  if (documents == 0 || document.IsNull()) return YAML::Node(YAML::NodeType::Map);
  if (!document.IsMap())
    throw SettingsFileError(fmt::format("{}: top level must be a mapping", path_text));
  refuse_repeated_keys(document, path_text);
  return document;
}

// ---- values -----------------------------------------------------------------

const char* shape_of(const YAML::Node& value) {
  if (value.IsSequence()) return "a list";
  if (value.IsMap()) return "a mapping";
  return "an empty value";
}

// The text of a scalar; nothing for null. A list or mapping is no text.
std::optional<std::string> text_of(std::string_view key, const YAML::Node& value) {
  if (value.IsNull()) return std::nullopt;
  if (!value.IsScalar())
    throw ValueError(fmt::format("{} must be text, got {}", key, shape_of(value)));
  return value.Scalar();
}

// An integer, or the text of one ("8772", " -3 ", "+5").
int integer_of(std::string_view key, const YAML::Node& value) {
  if (!value.IsScalar())
    throw ValueError(fmt::format("{} must be an integer, got {}", key, shape_of(value)));
  const std::string& given = value.Scalar();
  std::string_view digits = trim(given);
  if (digits.starts_with('+')) digits.remove_prefix(1);

  long long number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.empty() || error == std::errc::invalid_argument ||
      end != digits.data() + digits.size())
    throw ValueError(fmt::format("{} must be an integer, got '{}'", key, given));
  if (error == std::errc::result_out_of_range || number < std::numeric_limits<int>::min() ||
      number > std::numeric_limits<int>::max())
    throw ValueError(fmt::format("{} is out of range, got '{}'", key, given));
  return static_cast<int>(number);
}

// A plain scalar read the way YAML 1.1 resolves it, because operators write
// yes/no/on/off as well as true/false.
struct BoolWord {
  std::string_view word;
  bool value;
};
constexpr BoolWord kBoolWords[] = {
    {"true", true},   {"True", true},   {"TRUE", true},   {"yes", true},    {"Yes", true},
    {"YES", true},    {"on", true},     {"On", true},     {"ON", true},     {"false", false},
    {"False", false}, {"FALSE", false}, {"no", false},    {"No", false},    {"NO", false},
    {"off", false},   {"Off", false},   {"OFF", false},
};

bool is_zero_number(const std::string& text) {
  static const std::regex kZero(
      R"(^[-+]?(0[0_]*|0b[0_]+|0x[0_]+|0[0_]*\.[0_]*([eE][-+][0-9]+)?|\.[0_]+([eE][-+][0-9]+)?)$)");
  return std::regex_match(text, kZero);
}

// Whether a value counts as true: false, null, zero, the empty text and an
// empty collection are false; a quoted scalar is text, true unless empty.
bool truth_of(const YAML::Node& value) {
  if (value.IsNull()) return false;
  if (!value.IsScalar()) return value.size() > 0;
  const std::string& text = value.Scalar();
  const bool quoted = value.Tag() == "!" || value.Tag().ends_with(":str");
  if (quoted) return !text.empty();
  for (const auto& entry : kBoolWords)
    if (entry.word == text) return entry.value;
  return !text.empty() && !is_zero_number(text);
}

std::vector<std::string> list_of(std::string_view key, const YAML::Node& value) {
  if (value.IsNull()) return {};
  if (!value.IsSequence())
    throw ValueError(fmt::format("{} must be a list of program names", key));
  std::vector<std::string> items;
  for (const auto& item : value) {
    if (!item.IsScalar())
      throw ValueError(fmt::format("{} must be a list of program names", key));
    items.push_back(item.Scalar());
  }
  return items;
}

// ---- the fields -------------------------------------------------------------

enum class Case { keep, lower, upper };

// Plain text settings. A key present with a null value keeps the default: the
// installer always writes values for host, relay_name and test_runner, and an
// operator's blank line is no reason to refuse to start.
struct TextField {
  const char* key;
  std::string Settings::*field;
  Case change;
};
constexpr TextField kTextFields[] = {
    {"host", &Settings::host, Case::keep},
    {"relay_name", &Settings::relay_name, Case::keep},
    {"bind_host", &Settings::bind_host, Case::keep},
    {"python_path", &Settings::python_path, Case::keep},
    {"test_runner", &Settings::test_runner, Case::lower},
    {"log_level", &Settings::log_level, Case::upper},
};

// A setting that names one of a few values, in any letter case; the
// refusal lists the names sorted.
template <typename Choice, std::size_t N>
Choice choice_of(std::string_view key, const YAML::Node& value, std::optional<Choice> (*parse)(std::string_view),
                 std::string_view (*name)(Choice), const std::array<Choice, N>& choices) {
  const std::string given = value.IsScalar() ? ascii_lower(value.Scalar()) : std::string();
  if (const auto chosen = parse(given)) return *chosen;
  std::array<std::string_view, N> names{};
  std::transform(choices.begin(), choices.end(), names.begin(), name);
  std::sort(names.begin(), names.end());
  std::string listed;
  for (const auto allowed : names) listed += fmt::format("{}'{}'", listed.empty() ? "" : ", ", allowed);
  throw ValueError(fmt::format("{} must be one of [{}]", key, listed));
}

void apply_text(const TextField& text, const YAML::Node& value, Settings& settings) {
  auto given = text_of(text.key, value);
  if (!given) return;
  if (text.change == Case::lower) *given = ascii_lower(std::move(*given));
  if (text.change == Case::upper) *given = ascii_upper(std::move(*given));
  settings.*text.field = std::move(*given);
}

void set_override(YAML::Node& values, const char* key, const std::optional<std::string>& value) {
  if (value) values[key] = *value;
}

void set_override(YAML::Node& values, const char* key, const std::optional<long long>& value) {
  if (value) values[key] = *value;
}

YAML::Node with_overrides(YAML::Node values, const SettingsOverrides& overrides) {
  set_override(values, "stack_root", overrides.stack_root);
  set_override(values, "project", overrides.project);
  set_override(values, "port_offset", overrides.port_offset);
  set_override(values, "secret_backend", overrides.secret_backend);
  set_override(values, "transport", overrides.transport);
  set_override(values, "host", overrides.host);
  set_override(values, "bind_host", overrides.bind_host);
  set_override(values, "port", overrides.port);
  set_override(values, "log_level", overrides.log_level);
  return values;
}

Settings settings_from(const YAML::Node& values) {
  Settings settings;
  const auto stack_root = values["stack_root"] ? text_of("stack_root", values["stack_root"])
                                               : std::nullopt;
  if (!stack_root || stack_root->empty())
    throw ValueError("stack_root is required — set it in tavrin.yaml or pass --stack-root");

  if (const auto value = values["transport"])
    settings.transport = choice_of("transport", value, parse_transport, transport_name, TRANSPORTS);
  if (const auto value = values["secret_backend"])
    settings.secret_backend =
        choice_of("secret_backend", value, parse_secret_backend, secret_backend_name, SECRET_BACKENDS);

  if (const auto value = values["network_access"])
    settings.network_access =
        choice_of("network_access", value, parse_network_access, network_access_name, NETWORK_ACCESS_MODES);
  if (const auto value = values["unauthenticated_connections_per_peer"]) {
    settings.unauthenticated_connections_per_peer = integer_of("unauthenticated_connections_per_peer", value);
    if (settings.unauthenticated_connections_per_peer <= 0)
      throw ValueError(fmt::format("unauthenticated_connections_per_peer must be a positive number, got {}",
                                   settings.unauthenticated_connections_per_peer));
  }

  if (const auto value = values["project"]) settings.project = slug(text_of("project", value));

  for (const auto& text : kTextFields)
    if (const auto value = values[text.key]) apply_text(text, value, settings);

  if (const auto value = values["port"]) settings.port = integer_of("port", value);

  if (const auto value = values["port_offset"]) {
    const auto blank = value.IsNull() || (value.IsScalar() && trim(value.Scalar()).empty());
    settings.port_offset = blank ? 0 : integer_of("port_offset", value);
  }

  if (const auto value = values["base_url"]) {
    std::string url = text_of("base_url", value).value_or("");
    while (url.ends_with('/')) url.pop_back();
    settings.base_url = std::move(url);
  }

  if (const auto value = values["shell_enabled"]) settings.shell_enabled = truth_of(value);
  if (const auto value = values["shell_allowlist"])
    settings.shell_allowlist = list_of("shell_allowlist", value);
  // A launcher without the operator's consent, or an entry that is neither a
  // name nor an absolute path, fails the load rather than a later call.
  parse_allowlist(settings.shell_allowlist);
  if (const auto value = values["shell_output_limit_mb"]) {
    settings.shell_output_limit_mb = integer_of("shell_output_limit_mb", value);
    if (settings.shell_output_limit_mb <= 0)
      throw ValueError(fmt::format("shell_output_limit_mb must be a positive number of MiB, got {}",
                                   settings.shell_output_limit_mb));
  }

  settings.stack_root = resolve_stack_root(*stack_root);
  return settings;
}

}  // namespace

std::string_view secret_backend_name(SecretBackend backend) {
  switch (backend) {
    case SecretBackend::automatic:
      return "auto";
    case SecretBackend::keyring:
      return "keyring";
    case SecretBackend::env:
      return "env";
  }
  return "auto";
}

std::optional<SecretBackend> parse_secret_backend(std::string_view name) {
  for (const auto backend : SECRET_BACKENDS)
    if (secret_backend_name(backend) == name) return backend;
  return std::nullopt;
}

std::string_view network_access_name(NetworkAccess access) {
  return access == NetworkAccess::open ? "open" : "token";
}

std::optional<NetworkAccess> parse_network_access(std::string_view name) {
  for (const auto access : NETWORK_ACCESS_MODES)
    if (network_access_name(access) == name) return access;
  return std::nullopt;
}

std::string expand_user_and_vars(const std::string& text) {
  std::string source = text;
  const auto is_separator = [](char c) { return c == '/' || (kWindowsForms && c == '\\'); };
  const bool home_form = source == "~" || (source.size() > 1 && source[0] == '~' &&
                                           is_separator(source[1]));
  if (auto home = home_form ? home_directory() : std::nullopt) {
    // A home of "/" must not turn "~/stack" into "//stack".
    while (!home->empty() && is_separator(home->back())) home->pop_back();
    source = *home + source.substr(1);
    if (source.empty()) source = "/";
  }

  std::string result;
  std::size_t i = 0;
  while (i < source.size()) {
    const char c = source[i];
    const bool dollar = c == '$';
    const bool percent = kWindowsForms && c == '%';
    if (!dollar && !percent) {
      result += c;
      ++i;
      continue;
    }

    // Find the reference's name and where it ends; anything that is no
    // reference is copied as it stands.
    std::string name;
    std::size_t end = i + 1;
    if (percent) {
      const auto close = source.find('%', i + 1);
      if (close != std::string::npos) {
        name = source.substr(i + 1, close - i - 1);
        end = close + 1;
      }
    } else if (i + 1 < source.size() && source[i + 1] == '{') {
      const auto close = source.find('}', i + 2);
      if (close != std::string::npos) {
        name = source.substr(i + 2, close - i - 2);
        end = close + 1;
      }
    } else {
      while (end < source.size() && is_name_char(source[end])) ++end;
      name = source.substr(i + 1, end - i - 1);
    }

    const auto value = name.empty() ? std::nullopt : environment(name);
    if (!value) {
      // An unset variable stays as written; a lone "$" or "%" is itself.
      const std::size_t keep = name.empty() && end == i + 1 ? 1 : end - i;
      result += source.substr(i, keep);
      i += keep;
      continue;
    }
    result += *value;
    i = end;
  }
  return result;
}

std::optional<fs::path> stack_settings_file(const std::string& stack_root) {
  if (stack_root.empty()) return std::nullopt;
  const fs::path file = Layout(resolve_stack_root(stack_root)).tavrin_yaml();
  if (!exists_quietly(file)) return std::nullopt;
  return file;
}

Settings load_settings(const std::optional<fs::path>& config, const SettingsOverrides& overrides) {
  std::optional<fs::path> file = config;
  if (!file && overrides.stack_root) file = stack_settings_file(*overrides.stack_root);

  YAML::Node values = file ? read_settings_file(*file) : YAML::Node(YAML::NodeType::Map);
  const YAML::Node merged = with_overrides(values, overrides);
  Settings settings = settings_from(merged);
  if (file && is_regular_file_quietly(*file)) {
    std::error_code error;
    const fs::path absolute = fs::absolute(*file, error);
    settings.file = error ? *file : absolute.lexically_normal();
  }
  return settings;
}

}  // namespace tavrin
