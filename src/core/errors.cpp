/*
 * Turns failures into exceptions and exceptions into the short names and places shown to people.
 * The throwing helpers reduce errno values to error codes and raise standard library exceptions,
 * which error_kind() later recognises by dynamic type. Only the program's own errors carry a
 * source location, so error_place() has nothing to say about the others.
 */
#include "core/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tavrin {
namespace {

std::string demangled(const std::type_info& type) {
  int status = 0;
  // With a null buffer the function allocates the name by malloc, so it must be released with
  // free, after the copy into result.
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string result = status == 0 && name ? name : type.name();
  std::free(name);
  return result;
}

}  // namespace

std::string error_kind(const std::exception& error) {
  if (const auto* own = dynamic_cast<const TavrinError*>(&error)) return std::string(own->kind());
  // The platform's own failures under the names an operator knows them by.
  if (dynamic_cast<const std::filesystem::filesystem_error*>(&error)) return "FileSystemError";
  // Must come after the filesystem_error test: that class derives from system_error and would
  // otherwise be reported as "OSError".
  if (dynamic_cast<const std::system_error*>(&error)) return "OSError";
  if (dynamic_cast<const std::invalid_argument*>(&error)) return "ValueError";
  if (dynamic_cast<const std::domain_error*>(&error)) return "ValueError";
  if (dynamic_cast<const std::out_of_range*>(&error)) return "IndexError";
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "MemoryError";
  if (dynamic_cast<const nlohmann::json::exception*>(&error)) return "JSONError";
  // typeid on a reference to a polymorphic type gives the thrown object's own type, not
  // std::exception.
  const auto name = demangled(typeid(error));
  const auto colon = name.rfind("::");
  // Keeps what follows the last "::", so std::runtime_error becomes "runtime_error".
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

// The generic category makes the code comparable with std::errc values.
std::error_code errno_code(int errno_value) { return {errno_value, std::generic_category()}; }

void throw_os_error(std::string_view what, std::error_code code) {
  throw std::system_error(code, std::string(what));
}

void throw_os_error(std::string_view what, int errno_value) { throw_os_error(what, errno_code(errno_value)); }

void throw_file_error(std::string_view what, const std::filesystem::path& path, std::error_code code) {
  throw std::filesystem::filesystem_error(std::string(what), path, code);
}

void throw_file_error(std::string_view what, const std::filesystem::path& path, int errno_value) {
  throw_file_error(what, path, errno_code(errno_value));
}

void throw_file_error(std::string_view what, const std::filesystem::path& path, const std::filesystem::path& other,
                      std::error_code code) {
  throw std::filesystem::filesystem_error(std::string(what), path, other, code);
}

std::optional<std::string> error_place(const std::exception& error) {
  const auto* own = dynamic_cast<const TavrinError*>(&error);
  if (!own) return std::nullopt;
  // Drops the directories the compiler recorded, so the place does not depend on where the sources
  // were built.
  const auto file = std::filesystem::path(own->where().file_name()).filename().string();
  if (file.empty()) return std::nullopt;
  return fmt::format("{}:{}", file, own->where().line());
}

}  // namespace tavrin
