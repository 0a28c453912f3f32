// Line edits of the stack's settings file (etc/tavrin.yaml). The file
// belongs to the operator, who may have commented and ordered it: once
// written it is only changed line by line, never rewritten from a model, so
// comments and key order survive. Every edit replaces the file atomically.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::install {

// Adds "<key>: <value>" at the end when no line begins with "<key>:" and
// gives the value; otherwise changes nothing and gives nothing.
std::optional<std::string> append_key(const std::filesystem::path& file, std::string_view key, std::string_view value);

// Replaces the first line that begins with "<key>:" by "<key>: <value>", or
// appends that line; the lines are written back joined by line breaks with
// one at the end.
void set_key(const std::filesystem::path& file, std::string_view key, std::string_view value);

// Both read the file as UTF-8 (a leading byte-order mark allowed) and write
// it without one; a missing file counts as empty. A key or value holding a
// line break is refused (ValueError): it would add a line of its own; so is
// one that is not UTF-8, which would leave a file the reader refuses. A value
// YAML would read as anything but that very text (empty, "~", "[a]", "a: b",
// "x #c", blanks around it) is written double-quoted, so it reads back as given.

}  // namespace tavrin::install
