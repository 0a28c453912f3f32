#include "tools/value_classes.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/quote.h"
#include "core/text_case.h"

namespace tavrin::tools {

namespace {

// Parameters every family names the same way, declared once here.
// A task id and its owner are folded into slugs by the sandbox before they
// name anything, so any text is safe there.
const std::array<std::pair<std::string_view, ValueClass>, 10> SHARED_PARAM_CLASSES{{
    {"profile", ValueClass::plain_name},
    {"platform_version", ValueClass::platform_value},
    {"task_id", ValueClass::free_text},
    {"identity", ValueClass::free_text},
    {"extension", ValueClass::plain_name},
    {"slug", ValueClass::plain_name},
    {"name", ValueClass::plain_name},
    {"dest", ValueClass::path},
    {"source", ValueClass::path},
    {"data_dir", ValueClass::path},
}};

bool has_line_break(std::string_view value) { return value.find_first_of("\r\n") != std::string_view::npos; }

// C:name is a path relative to a drive's current directory on Windows.
bool is_drive_prefixed(std::string_view value) {
  return value.size() >= 2 && value[1] == ':' &&
         ((value[0] >= 'a' && value[0] <= 'z') || (value[0] >= 'A' && value[0] <= 'Z'));
}

// Every class but these reaches a command line as one value, where a double
// quote or a line break could end it and begin another.
bool reaches_command_line(ValueClass value_class) {
  return value_class != ValueClass::free_text && value_class != ValueClass::secret &&
         value_class != ValueClass::server_name;
}

// "-" and then Latin letters, nothing else: one switch of the platform.
bool switch_form(std::string_view value) {
  return value.size() >= 2 && value.front() == '-' &&
         std::all_of(value.begin() + 1, value.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

bool starts_as_key(std::string_view value) { return !value.empty() && (value.front() == '-' || value.front() == '/'); }

std::string quote_or_break(std::string_view param, std::string_view value) {
  return fmt::format("{} must not contain a double quote or a line break: {}", param, quoted_literal(value));
}

std::string switch_list(const ParamClass& declared) {
  std::string list;
  for (const auto& known : declared.switches) list += (list.empty() ? "" : ", ") + known;
  return list;
}

}  // namespace

std::optional<ParamClass> class_of(const Tool& tool, std::string_view param) {
  for (const auto& declared : tool.declared.classes)
    if (declared.param == param) return declared;
  for (const auto& [name, value_class] : SHARED_PARAM_CLASSES)
    if (name == param) return ParamClass{std::string(param), value_class};
  return std::nullopt;
}

std::optional<std::string> value_problem(const ParamClass& declared, std::string_view value) {
  const std::string_view param = declared.param;
  if (value.find('\0') != std::string_view::npos)
    return fmt::format("{} must not contain a NUL character", param);
  if (!reaches_command_line(declared.value_class)) return std::nullopt;
  if (value.find('"') != std::string_view::npos || has_line_break(value)) return quote_or_break(param, value);
  switch (declared.value_class) {
    case ValueClass::path:
      // A path reaches command lines of the platform, of ibcmd and of git as
      // one argument: a leading "-" would make it an option (write ./-name
      // for such a file).
      if (value.starts_with('-'))
        return fmt::format("{} must not start with '-' (write ./{} for a file of that name): {}", param, value,
                           quoted_literal(value));
      return std::nullopt;
    case ValueClass::platform_value:
      if (starts_as_key(value))
        return fmt::format("{} must not start with '-' or '/': {}", param, quoted_literal(value));
      return std::nullopt;
    case ValueClass::plain_name:
      if (value.find('\'') != std::string_view::npos)
        return fmt::format("{} must not contain a quote: {}", param, quoted_literal(value));
      if (starts_as_key(value) || value.find_first_of("/\\") != std::string_view::npos || value == "." ||
          value == ".." || is_drive_prefixed(value))
        return fmt::format("{} must be a plain name, not a path or an option: {}", param, quoted_literal(value));
      return std::nullopt;
    case ValueClass::platform_switches: {
      const std::string folded = lower_utf8(value);
      const bool known = std::any_of(declared.switches.begin(), declared.switches.end(),
                                     [&](const std::string& known_switch) { return lower_utf8(known_switch) == folded; });
      if (known) return std::nullopt;
      if (!declared.any_switch_form)
        return fmt::format("unknown {} {}: {} are {}", declared.switch_noun, quoted_literal(value), param,
                           switch_list(declared));
      if (switch_form(value)) return std::nullopt;
      return fmt::format("{} {} is no platform switch (a '-' followed by Latin letters only); known {}s are {}",
                         declared.switch_noun, quoted_literal(value), declared.switch_noun, switch_list(declared));
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::string> argument_problem(const Tool& tool, const Args& args) {
  for (const auto& param : tool.params) {
    if (param.type != ParamType::text && param.type != ParamType::text_list) continue;
    if (!args.present(param.name)) continue;
    const auto declared = class_of(tool, param.name);
    if (!declared) continue;  // refused when the tool is registered
    if (param.type == ParamType::text) {
      if (auto problem = value_problem(*declared, args.text(param.name))) return problem;
      continue;
    }
    for (const auto& item : args.texts(param.name))
      if (auto problem = value_problem(*declared, item)) return problem;
  }
  return std::nullopt;
}

}  // namespace tavrin::tools
