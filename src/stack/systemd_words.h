// Texts written into systemd unit files: the per-server units printed for the
// operator and the stack's own boot unit share these rules, so a path the
// operator chose reaches the program as one argument, unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrin::stack {

bool holds_line_break(std::string_view value);

// systemd replaces %-specifiers in unit settings; "%%" is a plain "%".
std::string without_specifiers(std::string_view value);

// One word of ExecStart. systemd splits the line at blanks, undoes double
// quotes and C escapes (\" and \\), replaces %-specifiers ("%%") everywhere
// and $-variables ("$$") in the arguments but not in the program's path, and
// reads a leading @, -, :, + or ! of the program as a flag. A plain word is
// written as it is, so the usual unit reads as before.
std::string unit_argument(std::string_view value, bool program);

// The value of ExecStart for the command: its words joined by blanks. The
// command must not hold a line break (check with holds_line_break first).
std::string exec_start(const std::vector<std::string>& command);

}  // namespace tavrin::stack
