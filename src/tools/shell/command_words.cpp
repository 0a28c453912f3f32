#include "tools/shell/command_words.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/quote.h"
#include "core/utf8.h"

namespace tavrin::tools::shell {

namespace {

constexpr std::string_view kWordsForceHint =
    "without force run_shell takes plain words, single and double quotes only and starts the program without a "
    "shell; pass force=true to run the line through the shell";

// What a shell reads as an operator, an expansion, a glob or a comment.
constexpr std::u32string_view kShellCharacters = U";&|<>()$`#*?[]~";

bool is_control(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

bool is_word_blank(char32_t c) { return c == U' ' || c == U'\t'; }

std::string shown(char32_t c) {
  std::string text;
  utf8::append(text, c);
  if (is_control(c)) return fmt::format("{} (U+{:04X})", quoted_literal(text), static_cast<unsigned>(c));
  return quoted_literal(text);
}

std::string refusal(char32_t c, std::size_t position, std::string_view where) {
  return fmt::format("the command line holds {} at position {} {}; {}", shown(c), position, where, kWordsForceHint);
}

}  // namespace

Words split_words(std::string_view line, WordRules rules) {
  Words result;
  if (const auto bad = utf8::first_invalid(line)) {
    result.refusal = fmt::format("the command line is not UTF-8 (byte offset {}); {}", *bad, kWordsForceHint);
    return result;
  }
  const std::u32string codes = utf8::decode(line);
  enum class Quote { none, single, double_ } quote = Quote::none;
  std::size_t quote_opened = 0;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const char32_t c = codes[i];
    const std::size_t position = i + 1;
    const bool first_word = result.words.empty();
    if (quote == Quote::none && is_word_blank(c)) {
      if (in_word) result.words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    if (is_control(c)) {
      result.refusal = refusal(c, position, "(a control character)");
      return result;
    }
    if (c == U'=' && first_word) {
      result.refusal = refusal(c, position, "in the first word, which a shell reads as an assignment");
      return result;
    }
    in_word = true;
    if (quote == Quote::single) {
      if (c == U'\'') quote = Quote::none;
      else utf8::append(word, c);
      continue;
    }
    if (quote == Quote::double_) {
      if (c == U'"') {
        quote = Quote::none;
        continue;
      }
      if (rules == WordRules::posix && (c == U'$' || c == U'`' || c == U'\\')) {
        result.refusal = refusal(c, position, "inside double quotes, where a shell expands or escapes it");
        return result;
      }
      utf8::append(word, c);
      continue;
    }
    if (c == U'\'' || c == U'"') {
      quote = c == U'\'' ? Quote::single : Quote::double_;
      quote_opened = position;
      continue;
    }
    if (kShellCharacters.find(c) != std::u32string_view::npos || (rules == WordRules::posix && c == U'\\')) {
      result.refusal = refusal(c, position, "outside quotes, where a shell reads it");
      return result;
    }
    utf8::append(word, c);
  }
  if (quote != Quote::none) {
    result.refusal = fmt::format("the command line opens a quote at position {} and never closes it; {}",
                                 quote_opened, kWordsForceHint);
    return result;
  }
  if (in_word) result.words.push_back(std::move(word));
  if (result.words.empty()) result.refusal = fmt::format("the command line holds no program; {}", kWordsForceHint);
  return result;
}

std::string join_words(const std::vector<std::string>& words) {
  std::string line;
  for (const auto& word : words) {
    if (!line.empty()) line += ' ';
    const bool bare = !word.empty() && word.find_first_of(" \t'\"\\=;&|<>()$`#*?[]~") == std::string::npos &&
                      std::none_of(word.begin(), word.end(), [](char c) {
                        const auto byte = static_cast<unsigned char>(c);
                        return byte < 0x20 || byte == 0x7F || byte >= 0x80;
                      });
    if (bare) {
      line += word;
      continue;
    }
    line += '\'';
    for (const char c : word) {
      if (c == '\'') line += "'\"'\"'";
      else line += c;
    }
    line += '\'';
  }
  return line;
}

}  // namespace tavrin::tools::shell
