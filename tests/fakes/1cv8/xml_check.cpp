#include "xml_check.h"

#include "common/text.h"

namespace fake1cv8 {

namespace {

int line_at(std::string_view text, std::size_t position) {
  int line = 1;
  for (std::size_t i = 0; i < position && i < text.size(); ++i) {
    if (text[i] == '\n') ++line;
  }
  return line;
}

// Sections whose insides may hold '<' and '>' freely.
struct Section {
  std::string_view open;
  std::string_view close;
};

constexpr Section kOpaque[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}};

}  // namespace

std::optional<XmlProblem> check_xml(std::string_view text) {
  text = fake::strip_bom(text);
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return XmlProblem{1, "пустой документ"};
  if (text[first] != '<') return XmlProblem{line_at(text, first), "документ не начинается с элемента"};
  std::size_t i = first;
  while (i < text.size()) {
    auto open = text.find('<', i);
    if (open == std::string_view::npos) return std::nullopt;
    bool skipped = false;
    for (const auto& section : kOpaque) {
      if (text.substr(open, section.open.size()) != section.open) continue;
      auto close = text.find(section.close, open + section.open.size());
      if (close == std::string_view::npos) return XmlProblem{line_at(text, open), "незакрытая секция"};
      i = close + section.close.size();
      skipped = true;
      break;
    }
    if (skipped) continue;
    auto close = text.find('>', open + 1);
    auto next_open = text.find('<', open + 1);
    if (close == std::string_view::npos || (next_open != std::string_view::npos && next_open < close)) {
      return XmlProblem{line_at(text, open), "незакрытый тег"};
    }
    i = close + 1;
  }
  return std::nullopt;
}

std::optional<std::string> xml_error_line(const std::string& relative, std::string_view bytes) {
  bool xml = relative.size() >= 4 && fake::lower(relative.substr(relative.size() - 4)) == ".xml";
  if (!xml) return std::nullopt;
  auto problem = check_xml(bytes);
  if (!problem) return std::nullopt;
  return "Ошибка разбора XML в файле " + relative + ", строка " + std::to_string(problem->line) + ": " +
         problem->reason;
}

}  // namespace fake1cv8
