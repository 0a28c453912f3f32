// /CheckModules: every .bsl module of the configuration (or of the named
// extension, or of all of them) through the fake compiler, one log line per
// error in the shape "{<scope> <object>(<line>,<col>)}: <message>". The
// scope is the extension's name, or "Конфигурация" for the main one.

#include "designer.h"
#include "module_check.h"

namespace fake1cv8 {

namespace {

constexpr int kCompileErrorsExit = 101;

bool is_module(const std::string& path) { return path.size() > 4 && path.substr(path.size() - 4) == ".bsl"; }

void check_sources(Session& session, const std::string& scope, const fake::Json& node, int& errors) {
  for (const auto& [path, text] : fake::sources_from_json(node.value("files", fake::Json::object()))) {
    if (!is_module(path)) continue;
    for (const auto& error : check_module(text)) {
      session.log.add("{" + scope + " " + module_object_path(path) + "(" + std::to_string(error.line) + "," +
                      std::to_string(error.col) + ")}: " + error.message);
      ++errors;
    }
  }
}

}  // namespace

int check_modules(Session& session, const BatchOptions& options) {
  int errors = 0;
  if (options.value("Extension")) {
    auto target = find_target(session, options, false);
    if (!target.node) return fail(session, target.error);
    check_sources(session, target.extension, *target.node, errors);
  } else {
    check_sources(session, "Конфигурация", session.state["config"], errors);
    if (options.has("AllExtensions")) {
      for (const auto& [name, extension] : session.state["extensions"].items()) {
        check_sources(session, name, extension, errors);
      }
    }
  }
  if (errors > 0) return kCompileErrorsExit;
  session.log.add("Ошибок не обнаружено");
  return 0;
}

}  // namespace fake1cv8
