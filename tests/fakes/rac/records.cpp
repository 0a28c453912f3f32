#include "records.h"

#include <algorithm>

#include "common/text.h"

namespace fakerac {
namespace {

std::string shown(const std::string& value) {
  if (value.find_first_of(" \"") == std::string::npos) return value;
  std::string text = "\"";
  for (const char c : value) {
    text.push_back(c);
    if (c == '"') text.push_back('"');
  }
  return text + "\"";
}

}  // namespace

std::string format_records(const std::vector<Record>& records) {
  std::size_t width = 0;
  for (const auto& record : records) {
    for (const auto& [key, value] : record) width = std::max(width, fake::utf8_length(key));
  }
  std::string text;
  for (const auto& record : records) {
    for (const auto& [key, value] : record) {
      text += key + std::string(width - fake::utf8_length(key), ' ') + " : " + shown(value) + "\n";
    }
    text += "\n";
  }
  return text;
}

}  // namespace fakerac
