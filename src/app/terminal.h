// The operator's console for commands that take secrets: whether standard
// input is a terminal, one line from standard input, one line typed without
// echo, and the account the command runs under. Reads standard input byte by
// byte and unbuffered, so lines piped to it go to their readers in order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::app {

bool stdin_is_terminal();
bool stderr_is_terminal();
bool stdout_is_terminal();

// One line from standard input without its line feed, or nothing at the end
// of input before any byte. A last line without a line feed still counts.
std::optional<std::string> read_stdin_line();

// Shows the prompt on standard error and reads one line from standard input
// with the terminal's echo switched off (and back on afterwards, also when
// the operator interrupts). Off a terminal it reads the line as it comes.
std::optional<std::string> read_hidden_line(std::string_view prompt);

// The operating system's name of the account this process runs as, or
// nothing when the system does not tell.
std::optional<std::string> system_user_name();

}  // namespace tavrin::app
