#pragma once
// The fake compiler behind /CheckModules. It knows one thing about the
// language: procedure and function blocks (Процедура/КонецПроцедуры,
// Функция/КонецФункции and their English forms, any letter case, at the
// start of a line after blanks) must open and close in pairs. That is
// enough to tell a module with a missing КонецФункции from a good one.

#include <string>
#include <string_view>
#include <vector>

namespace fake1cv8 {

struct ModuleError {
  int line = 0;
  int col = 0;  // in characters, counted from 1
  std::string message;
};

std::vector<ModuleError> check_module(std::string_view text);

// The object path the platform shows for a module's source file, e.g.
// CommonModules/Модуль1/Ext/Module.bsl -> ОбщийМодуль.Модуль1.Модуль;
// paths of unknown shape become the path without ".bsl", '/' turned to '.'.
std::string module_object_path(const std::string& source_path);

}  // namespace fake1cv8
