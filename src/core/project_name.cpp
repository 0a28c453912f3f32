#include "core/project_name.h"

#include <fmt/format.h>

#include "core/errors.h"
#include "core/text.h"

namespace tavrin {
namespace {

constexpr std::size_t kSlugLength = 32;

bool is_latin_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string slug(const std::optional<std::string>& project) {
  const std::string given = project.value_or("");
  const std::string_view name = trim_spaces(given);
  if (name.empty()) return {};

  // Every run outside [A-Za-z0-9] (a byte of a multi-byte letter included)
  // becomes one "-"; a run at either end is dropped instead.
  std::string result;
  bool pending_separator = false;
  for (const char c : name) {
    if (!is_latin_alnum(c)) {
      pending_separator = !result.empty();
      continue;
    }
    if (pending_separator) result += '-';
    pending_separator = false;
    result += to_lower(c);
  }
  // The cut comes after the ends were stripped, so it may leave a trailing "-".
  if (result.size() > kSlugLength) result.resize(kSlugLength);

  if (result.empty())
    throw ProjectNameError(fmt::format(
        "project name '{}' has no latin letters or digits — the name becomes part of the "
        "relay URL (https://<relay>/<project>-rowline/sse), so it must be written in latin, "
        "e.g. 'tundrik'",
        given));
  return result;
}

}  // namespace tavrin
