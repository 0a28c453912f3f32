// The program's own terminal: streams that never fail on a character their
// encoding cannot hold, and the console-safe printer for human-readable blocks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrin::app {

// The program's arguments as UTF-8. On Windows they are read from the wide
// command line: the narrow argv holds them in the ANSI code page, which loses
// every character outside it.
std::vector<std::string> program_arguments(int argc, char** argv);

// Run once at start-up: make standard output and error replace what they
// cannot encode instead of failing, and keep a closed pipe from killing us.
void prepare_console_streams();

// The encoding of standard output ("UTF-8", "CP866", ...).
std::string console_encoding();

// The text converted to standard output's encoding, every character it cannot
// hold replaced by "?". Invalid UTF-8 input bytes become "?" too.
std::string console_safe(std::string_view utf8, std::string_view encoding);

// Writes the text console-safe to standard output, then a line feed.
void print_block(std::string_view text);

}  // namespace tavrin::app
