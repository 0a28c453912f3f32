// Batch commands on the infobase as a whole and on configuration files:
// checks of the configuration, the list of extensions, .dt dumps and
// restores, .cf/.cfe saves and loads, the database update and deletion.

#include <filesystem>

#include "common/files.h"
#include "designer.h"

namespace fake1cv8 {

using fake::path_of;

// The outcome depends only on whether the target exists; the check flags and the sources are not
// looked at.
int check_config(Session& session, const BatchOptions& options) {
  auto target = find_target(session, options, false);
  if (!target.node) return fail(session, target.error);
  session.log.add("Ошибок не обнаружено");
  return 0;
}

// With -Extension this tells whether one extension exists, as an unknown name fails. Without it, a
// base that has no extensions logs no lines and still gives 0.
int dump_db_cfg_list(Session& session, const BatchOptions& options) {
  if (options.value("Extension")) {
    auto target = find_target(session, options, false);
    if (!target.node) return fail(session, target.error);
    session.log.add(target.extension);
    return 0;
  }
  for (const auto& [name, extension] : session.state["extensions"].items()) session.log.add(name);
  return 0;
}

// The whole state goes into the dump, extensions included. Nothing in the session changes, so
// changed is left alone.
int dump_ib(Session& session, const BatchOptions& options) {
  const std::string& file = options.operands[0];
  if (!fake::write_file(path_of(file), fake::dt_text(session.state))) {
    return fail(session, "Ошибка записи файла " + file);
  }
  session.log.add("Выгрузка информационной базы успешно завершена");
  return 0;
}

int restore_ib(Session& session, const BatchOptions& options) {
  const std::string& file = options.operands[0];
  if (!std::filesystem::is_regular_file(path_of(file))) return fail(session, missing_file(file));
  auto state = fake::read_dt(path_of(file));
  if (!state) return fail(session, "Файл " + file + " не является файлом выгрузки информационной базы");
  // The state is replaced as a whole and only after the dump was read, so a missing or unreadable
  // file leaves the current base as it was.
  session.state = std::move(*state);
  session.changed = true;
  session.log.add("Загрузка информационной базы успешно завершена");
  return 0;
}

int dump_cfg(Session& session, const BatchOptions& options) {
  auto target = find_target(session, options, false);
  if (!target.node) return fail(session, target.error);
  fake::CfFile cf;
  // An empty extension name is how find_target marks the main configuration, so it decides the
  // kind, and the file then carries an empty name.
  cf.kind = target.extension.empty() ? "configuration" : "extension";
  cf.name = target.extension;
  cf.sources = fake::sources_from_json((*target.node)["files"]);
  const std::string& file = options.operands[0];
  if (!fake::write_file(path_of(file), fake::cf_text(cf))) return fail(session, "Ошибка записи файла " + file);
  session.log.add("Сохранение конфигурации успешно завершено");
  return 0;
}

int load_cfg(Session& session, const BatchOptions& options) {
  const std::string& file = options.operands[0];
  if (!std::filesystem::is_regular_file(path_of(file))) return fail(session, missing_file(file));
  auto cf = fake::read_cf(path_of(file));
  if (!cf) return fail(session, "Неверный формат файла конфигурации: " + file);
  // The target is looked up last because create is true: a file that is missing or in the wrong
  // format must not add an extension. With create set the lookup gives a node in each case, so no
  // error check follows. The kind and name stored in the file are not compared with the target.
  auto target = find_target(session, options, true);
  (*target.node)["files"] = fake::sources_to_json(cf->sources);
  (*target.node)["applied"] = false;
  session.changed = true;
  session.log.add("Загрузка конфигурации успешно завершена");
  return 0;
}

int update_db_cfg(Session& session, const BatchOptions& options) {
  auto target = find_target(session, options, false);
  if (!target.node) return fail(session, target.error);
  // The loads clear "applied" and this command sets it. After one load the first update therefore
  // reports success, and a second one only logs that none is needed, still with exit code 0 and
  // without marking the session changed.
  if ((*target.node)["applied"] == true) {
    session.log.add("Обновление конфигурации базы данных не требуется");
    return 0;
  }
  (*target.node)["applied"] = true;
  session.changed = true;
  session.log.add("Обновление конфигурации базы данных успешно завершено");
  return 0;
}

int delete_cfg(Session& session, const BatchOptions& options) {
  // This flag is tested first, so it wins when -Extension is given too. An empty object is stored
  // rather than the key removed, which keeps loops over the extensions working.
  if (options.has("AllExtensions")) {
    session.state["extensions"] = fake::Json::object();
    session.changed = true;
    session.log.add("Все расширения конфигурации удалены");
    return 0;
  }
  // Without this test find_target would return the main configuration, which has no entry among
  // the extensions to erase.
  if (!options.value("Extension")) return fail(session, "Не указано удаляемое расширение конфигурации");
  auto target = find_target(session, options, false);
  if (!target.node) return fail(session, target.error);
  // The erase leaves target.node dangling. The log line below may still use target.extension,
  // which is a copy of the name.
  session.state["extensions"].erase(target.extension);
  session.changed = true;
  session.log.add("Расширение конфигурации \"" + target.extension + "\" удалено");
  return 0;
}

}  // namespace fake1cv8
