// A bound on how deeply JSON this program did not write may nest. The JSON
// library parses any depth without recursion, but copying, comparing and
// printing a value recurse once per level: a file or an answer nested
// without bound would exhaust the stack of whichever step walks it first,
// and take the whole server down with it. Readers of such JSON refuse text
// nested deeper than this before they parse it; nothing this program reads
// needs more than a handful of levels.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavrin {

inline constexpr std::size_t kMaxJsonNesting = 128;

// Whether the arrays and objects of the JSON text nest at most `limit`
// levels deep (brackets inside strings do not count). Text that is not JSON
// gives some answer; the parser refuses such text anyway.
inline bool json_nesting_within(std::string_view text, std::size_t limit = kMaxJsonNesting) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;  // the escaped character cannot end the string
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace tavrin
