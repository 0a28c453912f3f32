#include "batch_options.h"

#include "common/text.h"

namespace fake1cv8 {

using fake::lower;

namespace {

bool listed(const std::vector<std::string>& names, const std::string& name) {
  for (const auto& candidate : names) {
    if (lower(candidate) == name) return true;
  }
  return false;
}

}  // namespace

bool BatchOptions::has(std::string_view flag) const { return flags.count(lower(flag)) > 0; }

std::optional<std::string> BatchOptions::value(std::string_view name) const {
  auto found = values.find(lower(name));
  if (found == values.end()) return std::nullopt;
  return found->second;
}

BatchOptions parse_batch_options(const std::string& key, const std::vector<std::string>& arguments,
                                 const OptionDeclaration& declaration) {
  BatchOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    bool is_option = argument.size() > 1 && argument.front() == '-';
    std::string name = is_option ? lower(argument.substr(1)) : std::string();
    if (is_option && listed(declaration.valued, name)) {
      if (i + 1 >= arguments.size()) {
        options.error = "Не указано значение параметра " + argument + " пакетной команды " + key;
        return options;
      }
      options.values[name] = arguments[++i];
      continue;
    }
    if (is_option && (declaration.any_flag || listed(declaration.flags, name))) {
      options.flags.insert(name);
      continue;
    }
    if (!is_option && options.operands.size() < declaration.operands) {
      options.operands.push_back(argument);
      continue;
    }
    options.error = "Неверный параметр пакетной команды " + key + ": " + argument;
    return options;
  }
  if (options.operands.size() < declaration.operands) {
    options.error = "Не указаны обязательные параметры пакетной команды " + key;
  }
  return options;
}

}  // namespace fake1cv8
