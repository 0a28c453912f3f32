/*
 * Turns exceptions that escape a tool into failure results. guarded calls the tool and, on a
 * standard exception, combines the kind from error_kind, the trimmed message and the source
 * position from error_place into one log line and one result. Anything else thrown gets a fixed
 * text, since nothing can be read from it.
 */
#include "mcp/guard.h"

#include <cxxabi.h>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/logging.h"
#include "core/yaml_result.h"

namespace tavrin::mcp {
namespace {

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::string demangled(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates the name with malloc, so it is copied into result and then released
  // with free. If demangling fails, the raw type name is used.
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string result = status == 0 && name ? name : type.name();
  std::free(name);
  return result;
}

}  // namespace

// The first matching cast wins, so filesystem_error must be tested before its base system_error,
// or it would be reported as OSError. Types that match nothing are named by their dynamic type
// without the namespace: "std::runtime_error" gives "runtime_error".
std::string error_kind(const std::exception& error) {
  if (const auto* own = dynamic_cast<const TavrinError*>(&error)) return std::string(own->kind());
  // The platform's own failures under the names an operator knows them by.
  if (dynamic_cast<const std::filesystem::filesystem_error*>(&error)) return "FileSystemError";
  if (dynamic_cast<const std::system_error*>(&error)) return "OSError";
  if (dynamic_cast<const std::invalid_argument*>(&error)) return "ValueError";
  if (dynamic_cast<const std::domain_error*>(&error)) return "ValueError";
  if (dynamic_cast<const std::out_of_range*>(&error)) return "IndexError";
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "MemoryError";
  if (dynamic_cast<const nlohmann::json::exception*>(&error)) return "JSONError";
  const auto name = demangled(typeid(error));
  const auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::optional<std::string> error_place(const std::exception& error) {
  const auto* own = dynamic_cast<const TavrinError*>(&error);
  if (!own) return std::nullopt;
  const auto file = std::filesystem::path(own->where().file_name()).filename().string();
  if (file.empty()) return std::nullopt;
  return fmt::format("{}:{}", file, own->where().line());
}

std::string guarded(const std::string& tool_name, const ToolFunction& function, const Args& args) {
  try {
    return function(args);
  } catch (const std::exception& failure) {
    const auto kind = error_kind(failure);
    const auto text = trim(failure.what());
    const auto place = error_place(failure);
    // A tool "search" that throws invalid_argument("bad id") yields "search failed: ValueError:
    // bad id"; with a blank message the text ends after the kind.
    auto message = fmt::format("{} failed: {}", tool_name, kind);
    if (!text.empty()) message += ": " + text;
    log::get(log::kTools)->error("tool {} failed — {}{}{} (raised at {})", tool_name, kind, text.empty() ? "" : ": ", text,
                                 place.value_or("an unknown place"));
    return error(message, {{"where", place ? Json(*place) : Json(nullptr)}});
  } catch (...) {
    log::get(log::kTools)->error("tool {} failed with a non-standard error", tool_name);
    return error(fmt::format("{} failed: UnknownError", tool_name), {{"where", nullptr}});
  }
}

}  // namespace tavrin::mcp
