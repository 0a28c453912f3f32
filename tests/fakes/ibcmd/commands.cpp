#include "commands.h"

#include "common/config_files.h"
#include "common/files.h"
#include "common/text.h"

namespace fakeibcmd {

using fake::path_of;

namespace {

constexpr const char* kPurposes[] = {"customization", "add-on", "patch"};

std::optional<std::string> operand(Call& call) {
  if (call.args.operands.empty()) return std::nullopt;
  return call.args.operands.back();
}

std::string no_operand(const char* what) { return std::string("Не указан ") + what; }

std::string missing_extension(const std::string& name) { return "Расширение конфигурации \"" + name + "\" не найдено"; }

}  // namespace

int infobase_create(Call& call) {
  if (std::filesystem::exists(call.db_file)) return fail(call, "База данных " + call.database() + " уже существует");
  if (!call.args.has("create-database")) {
    return fail(call, "Ошибка соединения с базой данных: база данных " + call.database() + " не существует");
  }
  fake::Json state = fake::new_infobase();
  if (auto dt = call.args.value("restore")) {
    auto restored = fake::read_dt(path_of(*dt));
    if (!restored) return fail(call, "Файл " + *dt + " не найден или не является файлом выгрузки информационной базы");
    state = std::move(*restored);
  }
  call.db = {{"dbms", call.args.value("dbms").value_or("")},
             {"user", call.args.value("database-user", "db-user").value_or("")},
             {"password", call.args.value("database-password", "db-password").value_or("")},
             {"name", call.args.value("name").value_or("")},
             {"infobase", state}};
  call.changed = true;
  say(call, call.args.has("restore") ? "Информационная база создана и загружена из файла " + *call.args.value("restore")
                                     : "Информационная база создана");
  return 0;
}

int infobase_dump(Call& call) {
  auto dt = operand(call);
  if (!dt) return fail(call, no_operand("файл выгрузки"));
  if (!fake::write_file(path_of(*dt), fake::dt_text(call.infobase()))) return fail(call, "Ошибка записи файла " + *dt);
  say(call, "Выгрузка информационной базы успешно завершена");
  return 0;
}

int infobase_restore(Call& call) {
  auto dt = operand(call);
  if (!dt) return fail(call, no_operand("файл выгрузки"));
  auto state = fake::read_dt(path_of(*dt));
  if (!state) return fail(call, "Файл " + *dt + " не найден или не является файлом выгрузки информационной базы");
  call.infobase() = std::move(*state);
  call.changed = true;
  say(call, "Загрузка информационной базы успешно завершена");
  return 0;
}

int config_load(Call& call) {
  auto file = operand(call);
  if (!file) return fail(call, no_operand("файл конфигурации"));
  auto cf = fake::read_cf(path_of(*file));
  if (!cf) return fail(call, "Файл " + *file + " не найден или не является файлом конфигурации");
  fake::Json* node = &call.infobase()["config"];
  if (auto name = call.args.value("extension")) {
    auto key = fake::find_extension(call.infobase(), *name);
    if (!key) return fail(call, missing_extension(*name));
    node = &call.infobase()["extensions"][*key];
  }
  (*node)["files"] = fake::sources_to_json(cf->sources);
  (*node)["applied"] = false;
  call.changed = true;
  say(call, "Загрузка конфигурации успешно завершена");
  return 0;
}

int config_apply(Call& call) {
  if (!call.args.has("force")) {
    return fail(call, "Применение конфигурации требует подтверждения: запустите команду с параметром --force");
  }
  fake::Json* node = &call.infobase()["config"];
  if (auto name = call.args.value("extension")) {
    auto key = fake::find_extension(call.infobase(), *name);
    if (!key) return fail(call, missing_extension(*name));
    node = &call.infobase()["extensions"][*key];
  }
  (*node)["applied"] = true;
  call.changed = true;
  say(call, "Обновление конфигурации базы данных успешно завершено");
  return 0;
}

int config_export(Call& call) {
  auto dir = operand(call);
  if (!dir) return fail(call, no_operand("каталог выгрузки"));
  const fake::Json* node = &call.infobase()["config"];
  if (auto name = call.args.value("extension")) {
    auto key = fake::find_extension(call.infobase(), *name);
    if (!key) return fail(call, missing_extension(*name));
    node = &call.infobase()["extensions"][*key];
  }
  auto outcome = fake::dump_to_files(fake::sources_from_json((*node)["files"]), path_of(*dir), fake::DumpRequest{});
  if (!outcome.ok) return fail(call, outcome.error);
  say(call, "Выгрузка конфигурации в файлы успешно завершена");
  return 0;
}

int extension_create(Call& call) {
  // The infobase's own --name= comes first; the extension's name is the last one.
  auto names = call.args.all("name");
  if (names.empty() || names.back().empty()) return fail(call, no_operand("параметр --name (имя расширения)"));
  const std::string& name = names.back();
  if (fake::find_extension(call.infobase(), name)) {
    return fail(call, "Расширение конфигурации \"" + name + "\" уже существует");
  }
  auto purpose = call.args.value("purpose").value_or("customization");
  bool known = false;
  for (const char* candidate : kPurposes) known = known || fake::iequals(purpose, candidate);
  if (!known) return fail(call, "Неверное назначение расширения: " + purpose);
  call.infobase()["extensions"][name] = {{"files", fake::Json::object()},
                                         {"applied", false},
                                         {"name_prefix", call.args.value("name-prefix").value_or("")},
                                         {"purpose", fake::lower(purpose)}};
  call.changed = true;
  say(call, "Расширение конфигурации \"" + name + "\" создано");
  return 0;
}

}  // namespace fakeibcmd
