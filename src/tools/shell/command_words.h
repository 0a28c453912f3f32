// The one grammar `run_shell` reads a line with when no shell may read it (an
// allowlist is set and `force` is not): words separated by blanks (space,
// tab), each made of plain characters, 'single-quoted' and "double-quoted"
// pieces, nothing else. No expansion, no escape, no operator: a character a
// shell would read as one refuses the line instead of being taken literally,
// so what runs is what a shell would have run or nothing at all.
//
// Refused, each named with its 1-based character position:
//   - outside quotes: ; & | < > ( ) $ ` # * ? [ ] ~ (and on POSIX the
//     backslash, which a shell reads as an escape; on Windows it is a path
//     character and kept);
//   - inside double quotes on POSIX: $ ` \ (a shell expands or escapes there);
//   - anywhere: a control character (line breaks, NUL, carriage return,
//     C1 controls, U+2028/U+2029); a tab counts as a blank outside quotes;
//   - a '=' anywhere in the first word (a shell reads it as an assignment);
//   - a quote that is never closed, text that is not UTF-8, a line of no words.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"

namespace tavrin::tools::shell {

enum class WordRules { posix, windows };
inline constexpr WordRules kHostWordRules = kWindowsHost ? WordRules::windows : WordRules::posix;

struct Words {
  std::vector<std::string> words{};  // when the line was taken
  std::string refusal{};             // why not, when it was refused
  bool taken() const { return refusal.empty(); }
};

Words split_words(std::string_view line, WordRules rules = kHostWordRules);

// Words written back as a line the grammar reads as the same words: a word of
// plain characters stays bare, any other goes in single quotes, a single
// quote in double quotes. Words the grammar never gives (a control
// character, an empty vector) are written all the same and refused on reading.
std::string join_words(const std::vector<std::string>& words);

}  // namespace tavrin::tools::shell
