#include "arguments.h"

namespace fakeibcmd {

namespace {

// Flags that take a value; any other known flag is a switch.
const char* const kValued[] = {
    "dbms",        "database-server", "db-server", "database-user", "db-user", "database-password",
    "db-password", "database-name",   "db-name",   "data",          "name",    "user",
    "password",    "restore",         "extension", "name-prefix",   "purpose", "out",
};
const char* const kSwitches[] = {"force", "create-database"};

bool one_of(const std::string& name, const char* const* begin, const char* const* end) {
  for (auto it = begin; it != end; ++it) {
    if (name == *it) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> Arguments::value(const std::string& name) const {
  std::optional<std::string> found;
  for (const auto& [flag, value] : flags) {
    if (flag == name) found = value;
  }
  return found;
}

std::optional<std::string> Arguments::value(const std::string& name, const std::string& alias) const {
  auto found = value(name);
  return found ? found : value(alias);
}

bool Arguments::has(const std::string& name) const { return value(name).has_value(); }

std::vector<std::string> Arguments::all(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [flag, value] : flags) {
    if (flag == name) values.push_back(value);
  }
  return values;
}

Arguments parse_arguments(const std::vector<std::string>& arguments) {
  Arguments parsed;
  std::size_t i = 0;
  for (; i < arguments.size() && arguments[i].rfind("-", 0) != 0; ++i) parsed.words.push_back(arguments[i]);
  for (; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.rfind("--", 0) != 0) {
      parsed.operands.push_back(argument);
      continue;
    }
    auto equals = argument.find('=');
    std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    bool valued = one_of(name, std::begin(kValued), std::end(kValued));
    if (!valued && !one_of(name, std::begin(kSwitches), std::end(kSwitches))) {
      if (parsed.error.empty()) parsed.error = "Неизвестный параметр: " + argument;
      continue;
    }
    if (!valued || equals != std::string::npos) {
      parsed.flags.emplace_back(name, equals == std::string::npos ? "" : argument.substr(equals + 1));
      continue;
    }
    if (i + 1 >= arguments.size()) {
      if (parsed.error.empty()) parsed.error = "Не указано значение параметра " + argument;
      continue;
    }
    parsed.flags.emplace_back(name, arguments[++i]);
  }
  return parsed;
}

}  // namespace fakeibcmd
