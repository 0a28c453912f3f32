#include "records.h"

#include <algorithm>

#include "common/text.h"

namespace fakerac {

std::string format_records(const std::vector<Record>& records) {
  std::size_t width = 0;
  for (const auto& record : records) {
    for (const auto& [key, value] : record) width = std::max(width, fake::utf8_length(key));
  }
  std::string text;
  for (const auto& record : records) {
    for (const auto& [key, value] : record) {
      bool quote = value.find(' ') != std::string::npos;
      text +=
          key + std::string(width - fake::utf8_length(key), ' ') + " : " + (quote ? "\"" + value + "\"" : value) + "\n";
    }
    text += "\n";
  }
  return text;
}

}  // namespace fakerac
