// The Windows command line of an argument vector, built where every system
// can test it: a Windows program gets one line and splits it itself, by the
// C runtime's rules (CommandLineToArgvW's), so each argument is quoted to
// come back exactly as it was.
#pragma once

#include <string>
#include <string_view>

#include "proc/process.h"

namespace tavrin::proc {

// One argument: bare when it is not empty and holds no blank, tab, line break
// or quote; else in double quotes, a quote escaped with a backslash and the
// backslashes before a quote or before the closing quote doubled.
std::string windows_quote_argument(std::string_view argument);

// The arguments quoted and joined by one blank. The program (the first) is
// only put in quotes when it holds a blank: a file name cannot hold a quote,
// and the runtime reads the program's name without backslash escapes.
std::string windows_command_line(const Argv& args);

// The line split back the way the C runtime does it: the program's name up
// to the first blank outside quotes, quotes removed; then each argument with
// backslashes special only before a quote and a doubled quote inside quotes
// standing for one quote.
Argv windows_split_command_line(std::string_view line);

}  // namespace tavrin::proc
