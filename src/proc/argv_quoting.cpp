/*
 * Joins arguments into a single Windows command line and splits such a line back. Quoting and
 * splitting must follow the same backslash and quote rules, so a change to one needs the matching
 * change in the other. The first argument has its own, simpler rules on both sides.
 */
#include "proc/argv_quoting.h"

namespace tavrin::proc {

std::string windows_quote_argument(std::string_view argument) {
  // An empty argument must go on to be quoted as "", or it would vanish from the line.
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(argument);
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only right before a quote.
    const std::size_t repeat = c == '"' ? backslashes * 2 + 1 : backslashes;
    quoted.append(repeat, '\\');
    quoted += c;
    backslashes = 0;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string windows_command_line(const Argv& args) {
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    if (i == 0 && args[0].find('"') == std::string::npos) {
      const bool blank = args[0].empty() || args[0].find_first_of(" \t") != std::string::npos;
      line += blank ? "\"" + args[0] + "\"" : args[0];
    } else {
      line += windows_quote_argument(args[i]);
    }
  }
  return line;
}

Argv windows_split_command_line(std::string_view line) {
  Argv args;
  std::size_t i = 0;
  // The program's name: quotes group, nothing escapes.
  std::string program;
  bool quoted = false;
  for (; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (c == ' ' || c == '\t')) break;
    program += c;
  }
  // Pushed even when empty, so the result has at least one element, also for an empty line.
  args.push_back(std::move(program));
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string argument;
    bool in_quotes = false;
    for (; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '\\') {
        std::size_t backslashes = 0;
        while (i < line.size() && line[i] == '\\') {
          ++backslashes;
          ++i;
        }
        if (i < line.size() && line[i] == '"') {
          argument.append(backslashes / 2, '\\');
          // Half of the backslashes are kept. An odd one left over makes the quote literal; with
          // an even count the quote is read again by the loop and opens or closes a quoted part.
          if (backslashes % 2 == 1) {
            argument += '"';
            continue;
          }
        } else {
          argument.append(backslashes, '\\');
        }
        --i;  // the character after the backslashes is read by the loop
        continue;
      }
      if (c == '"') {
        // Inside quotes, "a""b" gives a"b, and the quoted part stays open.
        if (in_quotes && i + 1 < line.size() && line[i + 1] == '"') {
          argument += '"';
          ++i;
          continue;
        }
        in_quotes = !in_quotes;
        continue;
      }
      if (!in_quotes && (c == ' ' || c == '\t')) break;
      argument += c;
    }
    args.push_back(std::move(argument));
  }
  return args;
}

}  // namespace tavrin::proc
