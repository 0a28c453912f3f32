#pragma once
// The options of one designer batch command, checked against what that
// command takes: operands (paths), options with a value (-Extension <name>)
// and options on their own (-update). Option names ignore letter case.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fake1cv8 {

struct OptionDeclaration {
  std::size_t operands = 0;
  std::vector<std::string> valued;  // names without the leading '-'
  std::vector<std::string> flags;
  bool any_flag = false;  // /CheckConfig passes every check key through
};

struct BatchOptions {
  std::vector<std::string> operands;
  std::map<std::string, std::string> values;  // lower-cased name -> value
  std::set<std::string> flags;                // lower-cased names
  std::string error;                          // the log line for options the command does not take

  bool has(std::string_view flag) const;
  std::optional<std::string> value(std::string_view name) const;
};

BatchOptions parse_batch_options(const std::string& key, const std::vector<std::string>& arguments,
                                 const OptionDeclaration& declaration);

}  // namespace fake1cv8
