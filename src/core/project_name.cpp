#include "core/project_name.h"

#include <array>

#include <fmt/format.h>

#include "core/errors.h"

namespace tavrin {
namespace {

constexpr std::size_t kSlugLength = 32;

// White space a name typed by a person may carry at either end: the ASCII
// kinds plus the Unicode spaces a copy from a document brings along, in UTF-8.
constexpr std::array<std::string_view, 29> kSpaces = {
    " ",            "\t",           "\n",           "\v",           "\f",
    "\r",           "\x1c",         "\x1d",         "\x1e",         "\x1f",
    "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
    "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
    "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
    "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80",
};

std::size_t leading_space(std::string_view text) {
  for (const auto space : kSpaces)
    if (text.starts_with(space)) return space.size();
  return 0;
}

std::size_t trailing_space(std::string_view text) {
  for (const auto space : kSpaces)
    if (text.ends_with(space)) return space.size();
  return 0;
}

std::string_view trim_spaces(std::string_view text) {
  while (const auto n = leading_space(text)) text.remove_prefix(n);
  while (const auto n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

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
