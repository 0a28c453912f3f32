/*
 * Runs one batch command by looking its key up in a table that pairs each command with the options
 * it takes and its handler. run_designer parses the arguments against the table entry and calls
 * the handler only when they fit. Handlers that work on one configuration get it through
 * find_target, which hands out a pointer into the session's state, so what they write there
 * changes the infobase directly.
 */
#include "designer.h"

#include "common/text.h"

namespace fake1cv8 {

namespace {

using Handler = int (*)(Session&, const BatchOptions&);

// One row of the command table. The handler reads operands by index without checking how many
// there are, so the operand count in options must cover every index it uses.
struct BatchCommand {
  const char* key;
  OptionDeclaration options;
  Handler handler;
};

// Execution contexts of a module check, as the platform names them.
const std::vector<std::string> kCheckContexts = {"ThinClient",
                                                 "WebClient",
                                                 "Server",
                                                 "ExternalConnection",
                                                 "ThickClientOrdinaryApplication",
                                                 "ThickClientManagedApplication",
                                                 "MobileAppClient",
                                                 "MobileAppServer",
                                                 "MobileClient",
                                                 "ExtendedModulesCheck",
                                                 "AllExtensions"};

// Each row gives the operand count, the options with a value, the flags and any_flag.
// /DumpConfigToFiles, for example, takes one path, two valued options and two flags.
// kCheckContexts is copied into its row at start-up, so it has to stay defined above the table.
const BatchCommand kCommands[] = {
    {"/CheckConfig", {0, {"Extension"}, {}, true}, check_config},
    {"/CheckModules", {0, {"Extension"}, kCheckContexts, false}, check_modules},
    {"/DumpDBCfgList", {0, {"Extension"}, {"AllExtensions"}, false}, dump_db_cfg_list},
    {"/DumpIB", {1, {}, {}, false}, dump_ib},
    {"/RestoreIB", {1, {"JobsCount"}, {}, false}, restore_ib},
    {"/DumpCfg", {1, {"Extension"}, {}, false}, dump_cfg},
    {"/LoadCfg", {1, {"Extension"}, {}, false}, load_cfg},
    {"/UpdateDBCfg",
     {0,
      {"Extension"},
      {"Server", "Dynamic+", "Dynamic-", "WarningsAsErrors", "BackgroundStart", "BackgroundFinish"},
      false},
     update_db_cfg},
    {"/DeleteCfg", {0, {"Extension"}, {"AllExtensions"}, false}, delete_cfg},
    {"/DumpConfigToFiles", {1, {"Format", "Extension"}, {"update", "force"}, false}, dump_config_to_files},
    {"/LoadConfigFromFiles",
     {1, {"Extension", "files", "listFile", "Format"}, {"updateConfigDumpInfo", "partial", "NoCheck"}, false},
     load_config_from_files},
    {"/DumpExternalDataProcessorOrReportToFiles", {2, {"Format"}, {}, false}, dump_external},
    {"/LoadExternalDataProcessorOrReportFromFiles", {2, {}, {}, false}, load_external},
};

}  // namespace

std::string missing_file(const std::string& path) { return "Файл не обнаружен: " + path; }

// A result has either node or error set. The node pointer is good only until session.state is
// replaced or the extension is erased.
Target find_target(Session& session, const BatchOptions& options, bool create) {
  Target target;
  auto name = options.value("Extension");
  if (!name) {
    target.node = &session.state["config"];
    return target;
  }
  auto& extensions = session.state["extensions"];
  auto key = fake::find_extension(session.state, *name);
  if (!key && !create) {
    target.error = "Расширение конфигурации \"" + *name + "\" не найдено";
    return target;
  }
  if (!key) {
    // A new extension starts with no files and not applied. This does not set session.changed; the
    // loading command does so once its load has succeeded.
    extensions[*name] = {{"files", fake::Json::object()}, {"applied", false}};
    key = *name;
  }
  target.node = &extensions[*key];
  // The key under which the state holds the extension is passed on, not the option's text, so that
  // callers can use it to erase or log the entry.
  target.extension = *key;
  return target;
}

int run_designer(Session& session) {
  const Invocation& invocation = session.invocation;
  if (invocation.batch_key.empty()) {
    return fail(session, "Не указана пакетная команда: интерактивный запуск конфигуратора не поддерживается");
  }
  for (const auto& command : kCommands) {
    if (!fake::iequals(invocation.batch_key, command.key)) continue;
    // The key goes in with the table's spelling, whatever letter case the command line used.
    auto options = parse_batch_options(command.key, invocation.batch_args, command.options);
    if (!options.error.empty()) return fail(session, options.error);
    return command.handler(session, options);
  }
  return fail(session, "Неизвестный ключ командной строки: " + invocation.batch_key);
}

}  // namespace fake1cv8
