// A caller's value as messages show it: a quoted literal, the way Python's
// repr() writes a string, so an agent sees exactly which text was refused,
// blanks, quotes and control characters included.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// The text in single quotes, or in double quotes when it holds a single quote
// and no double quote. Backslashes and the chosen quote are escaped; tab, line
// feed and carriage return as \t, \n, \r; other characters that do not print
// (control characters, Unicode separators and format characters, private use)
// as \xNN, \uNNNN or \UNNNNNNNN. A byte that is not UTF-8 is written as \xNN.
std::string quoted_literal(std::string_view text);

// The texts as a bracketed list of quoted literals, in the order given:
// "['a', 'b']", "[]" for none.
std::string quoted_list(const std::vector<std::string>& texts);

}  // namespace tavrin
