#include "invocation.h"

#include "common/text.h"

namespace fake1cv8 {

using fake::iequals;
using fake::istarts_with;

namespace {

struct ModeName {
  const char* name;
  Mode mode;
};

constexpr ModeName kModes[] = {
    {"DESIGNER", Mode::Designer},
    {"ENTERPRISE", Mode::Enterprise},
    {"CREATEINFOBASE", Mode::CreateInfobase},
};

std::string unknown_key(const std::string& key) { return "Неизвестный ключ командной строки: " + key; }

// Takes the value that follows a key; false (with the error set) when there is none.
bool take_value(const std::vector<std::string>& arguments, std::size_t& i, std::string& value, Invocation& invocation) {
  if (i + 1 >= arguments.size()) {
    if (invocation.error.empty()) invocation.error = "Не указано значение ключа командной строки " + arguments[i];
    return false;
  }
  value = arguments[++i];
  return true;
}

// Keys every mode understands; true when arguments[i] was one of them.
bool take_common_key(const std::vector<std::string>& arguments, std::size_t& i, Invocation& invocation) {
  const std::string& argument = arguments[i];
  std::string value;
  if (iequals(argument, "/DisableStartupDialogs")) {
    invocation.dialogs_disabled = true;
    return true;
  }
  if (iequals(argument, "/DisableStartupMessages")) return true;
  if (iequals(argument, "/Out")) {
    if (take_value(arguments, i, value, invocation)) invocation.out_log = value;
    return true;
  }
  return false;
}

// Connection and authentication keys, valid before the batch command.
bool take_connection_key(const std::vector<std::string>& arguments, std::size_t& i, Invocation& invocation) {
  const std::string& argument = arguments[i];
  std::string value;
  if (iequals(argument, "/F")) {
    if (take_value(arguments, i, value, invocation)) invocation.file_dir = value;
    return true;
  }
  if (iequals(argument, "/S")) {
    if (take_value(arguments, i, value, invocation)) invocation.server = value;
    return true;
  }
  if (istarts_with(argument, "/N")) {
    invocation.user = argument.substr(2);
    return true;
  }
  if (istarts_with(argument, "/P")) {
    // A bare /P takes the next argument as the password, as the platform does.
    if (argument.size() > 2) {
      invocation.password = argument.substr(2);
    } else if (take_value(arguments, i, value, invocation)) {
      invocation.password = value;
    }
    return true;
  }
  return false;
}

void parse_designer(const std::vector<std::string>& arguments, Invocation& invocation) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (take_common_key(arguments, i, invocation)) continue;
    if (!invocation.batch_key.empty()) {
      invocation.batch_args.push_back(arguments[i]);
      continue;
    }
    if (take_connection_key(arguments, i, invocation)) continue;
    if (arguments[i].empty() || arguments[i].front() != '/') {
      if (invocation.error.empty()) invocation.error = unknown_key(arguments[i]);
      continue;
    }
    invocation.batch_key = arguments[i];
  }
}

void parse_enterprise(const std::vector<std::string>& arguments, Invocation& invocation) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    std::string value;
    if (take_common_key(arguments, i, invocation)) continue;
    if (take_connection_key(arguments, i, invocation)) continue;
    if (iequals(arguments[i], "/Execute")) {
      if (take_value(arguments, i, value, invocation)) invocation.epf = value;
      continue;
    }
    if (istarts_with(arguments[i], "/C")) {
      invocation.c_param = arguments[i].substr(2);
      continue;
    }
    if (invocation.error.empty()) invocation.error = unknown_key(arguments[i]);
  }
}

void parse_createinfobase(const std::vector<std::string>& arguments, Invocation& invocation) {
  std::size_t i = 1;
  if (i < arguments.size() && !arguments[i].empty() && arguments[i].front() != '/') {
    invocation.conn_string = arguments[i++];
  }
  for (; i < arguments.size(); ++i) {
    if (take_common_key(arguments, i, invocation)) continue;
    if (iequals(arguments[i], "/AddToList")) {
      invocation.add_to_list = true;
      if (i + 1 < arguments.size() && !arguments[i + 1].empty() && arguments[i + 1].front() != '/') {
        invocation.list_name = arguments[++i];
      }
      continue;
    }
    if (invocation.error.empty()) invocation.error = unknown_key(arguments[i]);
  }
}

}  // namespace

std::optional<Invocation> parse_invocation(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::nullopt;
  Invocation invocation;
  invocation.arguments = arguments;
  bool known = false;
  for (const auto& entry : kModes) {
    if (!iequals(arguments[0], entry.name)) continue;
    invocation.mode = entry.mode;
    known = true;
  }
  if (!known) return std::nullopt;
  switch (invocation.mode) {
    case Mode::Designer:
      parse_designer(arguments, invocation);
      break;
    case Mode::Enterprise:
      parse_enterprise(arguments, invocation);
      break;
    case Mode::CreateInfobase:
      parse_createinfobase(arguments, invocation);
      break;
  }
  return invocation;
}

std::string fault_key(const Invocation& invocation) {
  switch (invocation.mode) {
    case Mode::Designer:
      return invocation.batch_key.empty() ? "DESIGNER" : invocation.batch_key;
    case Mode::Enterprise:
      return "ENTERPRISE";
    case Mode::CreateInfobase:
      return "CREATEINFOBASE";
  }
  return {};
}

}  // namespace fake1cv8
