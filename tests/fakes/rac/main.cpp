// The fake rac: a stand-in for the 1C cluster administration client over a
// JSON description of clusters ($FAKE_RAC_STATE), for tests on hosts without
// a running ras. tests/fakes/README.md is its contract.

#include <iostream>
#include <map>
#include <optional>
#include <set>

#include "common/environment.h"
#include "common/faults.h"
#include "common/files.h"
#include "common/text.h"
#include "records.h"

using namespace fakerac;
using Json = nlohmann::json;

namespace {

constexpr const char* kDefaultAddress = "localhost:1545";

struct Request {
  std::string address = kDefaultAddress;
  std::vector<std::string> words;
  std::map<std::string, std::string> options;  // name without "--" -> value

  std::string option(const std::string& name) const {
    auto found = options.find(name);
    return found == options.end() ? std::string() : found->second;
  }
};

struct Context {
  Request request;
  std::filesystem::path state_file;
  Json state;
};

Request parse(const std::vector<std::string>& arguments) {
  Request request;
  std::size_t i = 0;
  bool leading_address =
      !arguments.empty() && arguments[0].rfind("--", 0) != 0 && arguments[0] != "cluster" && arguments[0] != "infobase";
  if (leading_address) request.address = arguments[i++];
  for (; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.rfind("--", 0) != 0) {
      request.words.push_back(argument);
      continue;
    }
    auto equals = argument.find('=');
    std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    request.options[name] = equals == std::string::npos ? std::string() : argument.substr(equals + 1);
  }
  return request;
}

int failure(std::initializer_list<std::string> lines) {
  for (const auto& line : lines) std::cerr << line << std::endl;
  return 1;
}

int connection_failure(const Request& request) {
  return failure({"Ошибка соединения с сервером администрирования " + request.address + ": Connection refused"});
}

std::string text_value(const Json& object, const char* key, const std::string& fallback) {
  if (!object.contains(key)) return fallback;
  const Json& value = object[key];
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// Whether a name and password match one entry of a list of {"name", "pwd"}; an empty list lets anyone in.
bool signed_in(const Json& list, const std::string& user, const std::string& password) {
  if (!list.is_array() || list.empty()) return true;
  for (const auto& entry : list) {
    if (fake::iequals(text_value(entry, "name", ""), user)) return text_value(entry, "pwd", "") == password;
  }
  return false;
}

Json* find_by_id(Json& list, const char* key, const std::string& id) {
  if (!list.is_array()) return nullptr;
  for (auto& entry : list) {
    if (fake::iequals(text_value(entry, key, ""), id)) return &entry;
  }
  return nullptr;
}

// The cluster named by --cluster, its administrator signed in; gives the exit code of a failure.
std::optional<int> open_cluster(Context& context, Json*& cluster) {
  const std::string id = context.request.option("cluster");
  if (id.empty()) return failure({"Ошибка разбора параметров командной строки: не указан параметр --cluster"});
  cluster = find_by_id(context.state["clusters"], "cluster", id);
  if (!cluster) return failure({"Ошибка операции администрирования", "Кластер серверов не найден: " + id});
  if (signed_in(cluster->value("admins", Json::array()), context.request.option("cluster-user"),
                context.request.option("cluster-pwd"))) {
    return std::nullopt;
  }
  return failure({"Ошибка операции администрирования", "Администратор кластера не аутентифицирован"});
}

std::optional<int> open_infobase(Context& context, Json& cluster, Json*& infobase) {
  const std::string id = context.request.option("infobase");
  if (id.empty()) return failure({"Ошибка разбора параметров командной строки: не указан параметр --infobase"});
  if (!cluster.contains("infobases")) cluster["infobases"] = Json::array();
  infobase = find_by_id(cluster["infobases"], "infobase", id);
  if (!infobase) return failure({"Ошибка операции администрирования", "Информационная база не найдена: " + id});
  if (signed_in(infobase->value("users", Json::array()), context.request.option("infobase-user"),
                context.request.option("infobase-pwd"))) {
    return std::nullopt;
  }
  return failure({"Ошибка операции администрирования",
                  "Недостаточно прав пользователя на информационную базу " + text_value(*infobase, "name", "")});
}

struct Field {
  const char* key;
  const char* fallback;
};

constexpr Field kClusterFields[] = {
    {"cluster", ""},
    {"host", "localhost"},
    {"port", "1541"},
    {"name", "Локальный кластер"},
    {"expiration-timeout", "60"},
    {"lifetime-limit", "0"},
    {"max-memory-size", "0"},
    {"max-memory-time-limit", "0"},
    {"security-level", "0"},
    {"session-fault-tolerance-level", "0"},
    {"load-balancing-mode", "performance"},
    {"errors-count-threshold", "0"},
    {"kill-problem-processes", "0"},
    {"kill-by-memory-with-dump", "0"},
};

constexpr Field kSummaryFields[] = {{"infobase", ""}, {"name", ""}, {"descr", ""}};

// `scheduled_jobs_deny` and `sessions_deny` are kept with underscores in the state.
constexpr Field kInfoFields[] = {
    {"infobase", ""}, {"name", ""},    {"dbms", "PostgreSQL"},         {"db-server", "localhost"},
    {"db-name", ""},  {"db-user", ""}, {"scheduled_jobs_deny", "off"}, {"sessions_deny", "off"},
    {"descr", ""},
};

template <std::size_t N>
Record record_of(const Json& object, const Field (&fields)[N]) {
  Record record;
  for (const auto& field : fields) {
    record.emplace_back(fake::replace_all(field.key, "_", "-"), text_value(object, field.key, field.fallback));
  }
  return record;
}

int print(const std::vector<Record>& records) {
  std::cout << format_records(records) << std::flush;
  return 0;
}

int cluster_list(Context& context) {
  std::vector<Record> records;
  for (const auto& cluster : context.state.value("clusters", Json::array())) {
    records.push_back(record_of(cluster, kClusterFields));
  }
  return print(records);
}

int summary_list(Context& context) {
  Json* cluster = nullptr;
  if (auto code = open_cluster(context, cluster)) return *code;
  std::vector<Record> records;
  for (const auto& infobase : cluster->value("infobases", Json::array())) {
    records.push_back(record_of(infobase, kSummaryFields));
  }
  return print(records);
}

int infobase_info(Context& context) {
  Json* cluster = nullptr;
  Json* infobase = nullptr;
  if (auto code = open_cluster(context, cluster)) return *code;
  if (auto code = open_infobase(context, *cluster, infobase)) return *code;
  return print({record_of(*infobase, kInfoFields)});
}

int infobase_update(Context& context) {
  Json* cluster = nullptr;
  Json* infobase = nullptr;
  if (auto code = open_cluster(context, cluster)) return *code;
  if (auto code = open_infobase(context, *cluster, infobase)) return *code;
  auto it = context.request.options.find("scheduled-jobs-deny");
  if (it != context.request.options.end()) {
    if (it->second != "on" && it->second != "off") {
      return failure(
          {"Ошибка разбора параметров командной строки: неверное значение --scheduled-jobs-deny: " + it->second});
    }
    (*infobase)["scheduled_jobs_deny"] = it->second;
  }
  if (!fake::write_json_atomic(context.state_file, context.state)) {
    return failure({"Ошибка записи состояния " + fake::text_of(context.state_file)});
  }
  return 0;
}

struct Command {
  const char* words;
  std::set<std::string> options;
  int (*run)(Context&);
};

const Command kCommands[] = {
    {"cluster list", {}, cluster_list},
    {"infobase summary list", {"cluster", "cluster-user", "cluster-pwd"}, summary_list},
    {"infobase info",
     {"cluster", "infobase", "cluster-user", "cluster-pwd", "infobase-user", "infobase-pwd"},
     infobase_info},
    {"infobase update",
     {"cluster", "infobase", "cluster-user", "cluster-pwd", "infobase-user", "infobase-pwd", "scheduled-jobs-deny"},
     infobase_update},
};

// Whether the state answers at this address: not down, and listed when it lists addresses.
bool reachable(const Json& state, const std::string& address) {
  if (state.value("down", false)) return false;
  if (!state.contains("ras")) return true;
  for (const auto& listed : state["ras"]) {
    if (listed.is_string() && fake::iequals(listed.get<std::string>(), address)) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Context context;
  context.request = parse(fake::arguments_of(argc, argv));
  auto state_file = fake::env_value("FAKE_RAC_STATE");
  if (!state_file) return connection_failure(context.request);
  context.state_file = fake::path_of(*state_file);
  auto state = fake::read_json(context.state_file);
  if (!state || !state->is_object()) return connection_failure(context.request);
  context.state = std::move(*state);
  if (context.state.value("hang", false)) fake::hang_forever();
  if (!reachable(context.state, context.request.address)) return connection_failure(context.request);
  std::string words;
  for (const auto& word : context.request.words) words += (words.empty() ? "" : " ") + word;
  for (const auto& command : kCommands) {
    if (words != command.words) continue;
    for (const auto& [name, value] : context.request.options) {
      if (!command.options.count(name)) {
        return failure({"Ошибка разбора параметров командной строки: неизвестный параметр --" + name});
      }
    }
    return command.run(context);
  }
  return failure({"Ошибка разбора параметров командной строки: неизвестная команда \"" + words + "\""});
}
