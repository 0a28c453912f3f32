// The fake ibcmd: a stand-in for the 1C standalone-server utility's
// `infobase` subcommands over a fake DBMS of JSON files, for tests on hosts
// without the platform. tests/fakes/README.md is its contract.

#include <iostream>

#include "commands.h"
#include "common/environment.h"
#include "common/files.h"
#include "common/text.h"

using namespace fakeibcmd;

namespace {

struct Subcommand {
  const char* words;      // after "infobase"
  const char* fault_key;  // what fault files name it by
  bool needs_database;    // false only for create
  bool infobase_login;    // --user/--password are checked against the infobase's users
  int (*run)(Call&);
};

const Subcommand kSubcommands[] = {
    {"create", "create", false, false, infobase_create},
    {"dump", "dump", true, false, infobase_dump},
    {"restore", "restore", true, true, infobase_restore},
    {"config load", "config.load", true, true, config_load},
    {"config apply", "config.apply", true, true, config_apply},
    {"config export", "config.export", true, true, config_export},
    {"config extension create", "config.extension.create", true, true, extension_create},
};

const char* const kDbmsNames[] = {"mssqlserver", "postgresql", "ibmdb2", "oracledatabase"};

const Subcommand* find_subcommand(const std::vector<std::string>& words) {
  if (words.empty() || words[0] != "infobase") return nullptr;
  std::string rest;
  for (std::size_t i = 1; i < words.size(); ++i) rest += (i > 1 ? " " : "") + words[i];
  for (const auto& subcommand : kSubcommands) {
    if (rest == subcommand.words) return &subcommand;
  }
  return nullptr;
}

// Checks the DBMS flags and opens the database; gives the exit code of a failure.
std::optional<int> open_database(Call& call, const Subcommand& subcommand) {
  auto dbms = call.args.value("dbms");
  if (!dbms) return fail(call, "Не указан параметр --dbms");
  bool known = false;
  for (const char* name : kDbmsNames) known = known || fake::iequals(*dbms, name);
  if (!known) return fail(call, "Неподдерживаемый тип СУБД: " + *dbms);
  auto server = call.args.value("database-server", "db-server");
  auto name = call.args.value("database-name", "db-name");
  if (!server || server->empty()) return fail(call, "Не указан параметр --database-server");
  if (!name || name->empty()) return fail(call, "Не указан параметр --database-name");
  call.db_file =
      call.root / fake::path_of(fake::file_name_safe(*server)) / fake::path_of(fake::file_name_safe(*name) + ".json");
  if (auto data = call.args.value("data")) {
    std::error_code ignored;
    std::filesystem::create_directories(fake::path_of(*data), ignored);
  }
  if (call.faults.fail_cause) return fail(call, fake::failure_sentence(*call.faults.fail_cause));
  if (!subcommand.needs_database) return std::nullopt;
  auto db = fake::read_json(call.db_file);
  if (!db || !db->is_object()) {
    return fail(call, "Ошибка соединения с базой данных: база данных " + call.database() + " не существует");
  }
  call.db = std::move(*db);
  if (!call.db.contains("infobase") || !call.db["infobase"].is_object()) call.db["infobase"] = fake::new_infobase();
  fake::complete_infobase(call.infobase());
  auto user = call.args.value("database-user", "db-user").value_or("");
  auto password = call.args.value("database-password", "db-password").value_or("");
  std::string expected_user = call.db.value("user", "");
  bool user_ok = expected_user.empty() || expected_user == user;
  bool password_ok = !call.db.contains("password") || call.db.value("password", "") == password;
  if (!user_ok || !password_ok) {
    std::string reason = "неправильное имя пользователя или пароль (пользователь \"" + user + "\")";
    return fail(call, "Ошибка аутентификации на сервере СУБД: " + reason);
  }
  if (!subcommand.infobase_login) return std::nullopt;
  auto ib_user = call.args.value("user");
  if (!fake::authenticate(call.infobase(), ib_user, call.args.value("password").value_or(""))) {
    return fail(call, "Пользователь ИБ не идентифицирован");
  }
  return std::nullopt;
}

int finish(Call& call, int code) {
  if (code == 0 && call.changed && !fake::write_json_atomic(call.db_file, call.db)) {
    code = fail(call, "Ошибка записи базы данных " + call.database());
  }
  auto out = call.args.value("out");
  if (!out) return code;
  auto encoding = call.faults.cp1251 ? fake::LogEncoding::Cp1251 : fake::LogEncoding::Utf8;
  fake::write_log(fake::path_of(*out), call.log.lines, encoding);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  Call call;
  call.args = parse_arguments(fake::arguments_of(argc, argv));
  call.root = dbms_root();
  const Subcommand* subcommand = find_subcommand(call.args.words);
  std::string key = subcommand ? subcommand->fault_key : "";
  call.faults = fake::read_faults(call.root, key);
  if (call.faults.hang) fake::hang_forever();
  if (call.faults.noisy) std::cerr << "ibcmd (fake): предупреждение на стандартном потоке ошибок" << std::endl;
  if (call.faults.echo) {
    for (const auto& argument : fake::arguments_of(argc, argv)) {
      std::cout << "argument: " << argument << std::endl;
      call.log.add("argument: " + argument);
    }
    for (const auto& variable : fake::environment_lines()) {
      std::cout << "environment: " << variable << std::endl;
      call.log.add("environment: " + variable);
    }
  }
  if (call.faults.silent) {
    if (auto out = call.args.value("out")) fake::write_file(fake::path_of(*out), "");
    return 1;
  }
  if (!call.args.error.empty()) return finish(call, fail(call, call.args.error));
  if (!subcommand) {
    std::string words;
    for (const auto& word : call.args.words) words += (words.empty() ? "" : " ") + word;
    return finish(call, fail(call, "Неизвестная команда: " + words));
  }
  if (auto code = open_database(call, *subcommand)) return finish(call, *code);
  return finish(call, subcommand->run(call));
}
