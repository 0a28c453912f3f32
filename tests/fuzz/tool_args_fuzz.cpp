// Fuzzes a call's arguments on their way to a tool: the parse against the
// declared parameters (every type), the runner's check of each text by its
// class (every class), the port check, and the files of an ext_sync call
// (their measured size, and each entry stored into a task area).
//
// What must hold: a parse gives arguments or a problem, never both, never
// neither; a value the class check lets through has none of what its class
// forbids (checked here by rules of its own), and a refusal names the
// argument; a port passes only within 1..65535; the payload's size is the
// sum of its texts; no entry is stored outside its area.
//
// Input: the arguments as JSON (see fuzz_support.h for deep nesting).

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/paths.h"
#include "fuzz_support.h"
#include "mcp/tool.h"
#include "sources/sandbox.h"
#include "tools/arguments.h"
#include "tools/deploy/family.h"
#include "tools/tool.h"
#include "tools/value_classes.h"

namespace {

using namespace tavrin;
using namespace tavrin::tools;
using fuzz::broken;
using mcp::Param;
using mcp::ParamType;

Tool every_class_tool() {
  Tool tool;
  tool.name = "every_class";
  tool.params = {{"profile", ParamType::text},           {"platform_version", ParamType::text},
                 {"task_id", ParamType::text},           {"dest", ParamType::text},
                 {"contexts", ParamType::text_list},     {"mode", ParamType::text},
                 {"password", ParamType::text},          {"server", ParamType::text},
                 {"names", ParamType::text_list},        {"port", ParamType::integer},
                 {"files", ParamType::mapping_list},     {"options", ParamType::mapping},
                 {"ratio", ParamType::number},           {"flag", ParamType::boolean}};
  tool.declared.classes = {
      {"contexts", ValueClass::platform_switches, {"-ThinClient", "-Server", "-ExternalConnection"}, "check context",
       true},
      {"mode", ValueClass::platform_switches, {"-Full", "-Quick"}, "mode", false},
      {"password", ValueClass::secret},
      {"server", ValueClass::server_name},
      {"names", ValueClass::plain_name},
  };
  return tool;
}

bool has_any(std::string_view value, std::string_view bytes) { return value.find_first_of(bytes) != std::string_view::npos; }

bool starts_with_key(std::string_view value) { return !value.empty() && (value[0] == '-' || value[0] == '/'); }

// What the class forbids, by rules of their own.
void check_passed(const ParamClass& declared, std::string_view value, std::string_view input) {
  if (value.find('\0') != std::string_view::npos) broken("a NUL let through", input);
  const auto cls = declared.value_class;
  if (cls == ValueClass::free_text || cls == ValueClass::secret || cls == ValueClass::server_name) return;
  if (has_any(value, "\"\r\n")) broken("a quote or line break let through to a command line", input);
  switch (cls) {
    case ValueClass::path:
      if (value.starts_with('-')) broken("a path that reads as an option", input);
      break;
    case ValueClass::platform_value:
      if (starts_with_key(value)) broken("a platform value that reads as a key", input);
      break;
    case ValueClass::plain_name: {
      if (starts_with_key(value) || has_any(value, "/\\'") || value == "." || value == "..")
        broken("a plain name that is a path, an option or quoted", input);
      if (value.size() >= 2 && value[1] == ':' && std::isalpha(static_cast<unsigned char>(value[0])))
        broken("a plain name on a drive", input);
      break;
    }
    case ValueClass::platform_switches: {
      const bool listed = std::any_of(declared.switches.begin(), declared.switches.end(), [&](const std::string& known) {
        return known.size() == value.size() &&
               std::equal(known.begin(), known.end(), value.begin(), [](char a, char b) {
                 return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
               });
      });
      const bool form = value.size() >= 2 && value[0] == '-' &&
                        std::all_of(value.begin() + 1, value.end(),
                                    [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
      // Listed switches compare in any letter case, Cyrillic ones too, so
      // only an ASCII value is held to the listed spelling here.
      const bool ascii = std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      if (!(declared.any_switch_form && form) && ascii && !listed) broken("an unknown switch let through", input);
      if (has_any(value, " \t=/\\")) broken("a switch carrying more than a switch", input);
      break;
    }
    default:
      break;
  }
}

void check_files(const Value& files, std::string_view input, const std::filesystem::path& area) {
  std::uint64_t expected = 0;
  if (files.is_array())
    for (const auto& entry : files)
      if (entry.is_object())
        for (const char* key : {"text", "content_b64"})
          if (entry.contains(key) && entry[key].is_string()) expected += entry[key].get_ref<const std::string&>().size();
  if (payload_bytes(files) != expected) broken("a payload measured wrong", input);
  if (!files.is_array()) return;
  for (const auto& entry : files) {
    if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) continue;
    sandbox::FileContent content;
    if (entry.contains("text") && entry["text"].is_string()) content.text = entry["text"].get<std::string>();
    if (entry.contains("content_b64") && entry["content_b64"].is_string())
      content.content_b64 = entry["content_b64"].get<std::string>();
    try {
      const auto written = sandbox::write_file(area, entry["path"].get<std::string>(), content);
      if (!sandbox::inside(area, area / path_from_utf8(written.path))) broken("an entry stored outside its area", input);
    } catch (const sandbox::SandboxError&) {
    } catch (const std::filesystem::filesystem_error&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Tool tool = every_class_tool();
  static fuzz::Scratch scratch("tool_args");
  const std::string input = fuzz::amplified(fuzz::as_text(data, size));
  const auto arguments = mcp::Json::parse(input, nullptr, false);
  if (arguments.is_discarded()) return 0;

  const auto parsed = mcp::parse_arguments(tool.params, arguments);
  if (parsed.args.has_value() == !parsed.problem.empty()) broken("a parse with both or neither of arguments and problem", input);
  if (!parsed.args) return 0;
  const auto& args = *parsed.args;

  if (const auto problem = argument_problem(tool, args)) {
    bool named = false;
    for (const auto& param : tool.params) named = named || problem->find(param.name) != std::string::npos;
    if (!named) broken("a refusal that names no argument", input);
  } else {
    for (const auto& param : tool.params) {
      if (!args.present(param.name)) continue;
      const auto declared = class_of(tool, param.name);
      if (!declared) continue;
      if (param.type == ParamType::text) check_passed(*declared, args.text(param.name), input);
      if (param.type == ParamType::text_list)
        for (const auto& item : args.texts(param.name)) check_passed(*declared, item, input);
    }
  }

  try {
    if (const auto port = port_argument(args); port && (*port < 1 || *port > 65535)) broken("a port out of range", input);
  } catch (const ToolInputError&) {
  }

  if (args.present("files")) check_files(args.list("files"), input, scratch.fresh_directory("area"));
  return 0;
}
