#include "module_check.h"

#include <cctype>
#include <iterator>
#include <optional>

#include "common/text.h"

namespace fake1cv8 {

using fake::split;
using fake::split_lines;

namespace {

enum class Block { Procedure, Function };

struct Keyword {
  const char* word;
  Block block;
  bool closes;
};

constexpr Keyword kKeywords[] = {
    {"КонецПроцедуры", Block::Procedure, true}, {"EndProcedure", Block::Procedure, true},
    {"КонецФункции", Block::Function, true},    {"EndFunction", Block::Function, true},
    {"Процедура", Block::Procedure, false},     {"Procedure", Block::Procedure, false},
    {"Функция", Block::Function, false},        {"Function", Block::Function, false},
};

// Asynchronous procedures and functions carry this word before the keyword.
constexpr const char* kAsyncWords[] = {"Асинх", "Async"};

const char* opening_name(Block block) {
  return block == Block::Procedure ? "Процедура (Procedure)" : "Функция (Function)";
}

const char* closing_name(Block block) {
  return block == Block::Procedure ? "КонецПроцедуры (EndProcedure)" : "КонецФункции (EndFunction)";
}

bool identifier_byte(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte >= 0x80 || std::isalnum(byte) || c == '_';
}

// Whether `text` starts with `word` (any letter case) as a whole word.
bool starts_with_word(std::string_view text, std::string_view word) {
  if (!fake::istarts_with(text, word)) return false;
  // Lower-casing keeps the byte length of these letters, so the word's length is the prefix's.
  return text.size() == word.size() || !identifier_byte(text[word.size()]);
}

std::optional<Keyword> keyword_of(std::string_view text) {
  for (const char* async : kAsyncWords) {
    if (!starts_with_word(text, async)) continue;
    auto rest = text.substr(std::string_view(async).size());
    auto first = rest.find_first_not_of(" \t");
    if (first != std::string_view::npos && first > 0) text = rest.substr(first);
  }
  for (const auto& keyword : kKeywords) {
    if (starts_with_word(text, keyword.word)) return keyword;
  }
  return std::nullopt;
}

struct ObjectKind {
  const char* folder;
  const char* name;
};

constexpr ObjectKind kKinds[] = {
    {"CommonModules", "ОбщийМодуль"},
    {"Catalogs", "Справочник"},
    {"Documents", "Документ"},
    {"DataProcessors", "Обработка"},
    {"Reports", "Отчет"},
    {"InformationRegisters", "РегистрСведений"},
    {"AccumulationRegisters", "РегистрНакопления"},
    {"AccountingRegisters", "РегистрБухгалтерии"},
    {"CalculationRegisters", "РегистрРасчета"},
    {"Enums", "Перечисление"},
    {"ExchangePlans", "ПланОбмена"},
    {"ChartsOfCharacteristicTypes", "ПланВидовХарактеристик"},
    {"ChartsOfAccounts", "ПланСчетов"},
    {"ChartsOfCalculationTypes", "ПланВидовРасчета"},
    {"BusinessProcesses", "БизнесПроцесс"},
    {"Tasks", "Задача"},
    {"Constants", "Константа"},
    {"DocumentJournals", "ЖурналДокументов"},
    {"CommonForms", "ОбщаяФорма"},
    {"CommonCommands", "ОбщаяКоманда"},
    {"SettingsStorages", "ХранилищеНастроек"},
    {"HTTPServices", "HTTPСервис"},
    {"WebServices", "WebСервис"},
};

constexpr ObjectKind kModules[] = {
    {"Module", "Модуль"},
    {"ObjectModule", "МодульОбъекта"},
    {"ManagerModule", "МодульМенеджера"},
    {"RecordSetModule", "МодульНабораЗаписей"},
    {"ValueManagerModule", "МодульМенеджераЗначения"},
    {"CommandModule", "МодульКоманды"},
    {"SessionModule", "МодульСеанса"},
    {"ManagedApplicationModule", "МодульУправляемогоПриложения"},
    {"OrdinaryApplicationModule", "МодульОбычногоПриложения"},
    {"ExternalConnectionModule", "МодульВнешнегоСоединения"},
};

std::optional<std::string> lookup(const ObjectKind* table, std::size_t size, const std::string& key) {
  for (std::size_t i = 0; i < size; ++i) {
    if (key == table[i].folder) return std::string(table[i].name);
  }
  return std::nullopt;
}

std::optional<std::string> kind_of(const std::string& folder) { return lookup(kKinds, std::size(kKinds), folder); }

std::string module_of(const std::string& file) {
  auto stem = file.substr(0, file.size() - 4);
  return lookup(kModules, std::size(kModules), stem).value_or(stem);
}

std::string dotted(const std::string& path) {
  auto stem = path.size() >= 4 ? path.substr(0, path.size() - 4) : path;
  return fake::replace_all(stem, "/", ".");
}

}  // namespace

std::vector<ModuleError> check_module(std::string_view text) {
  std::vector<ModuleError> errors;
  auto lines = split_lines(fake::strip_bom(text));
  bool open = false;
  Block open_block = Block::Procedure;
  auto unfinished = [&open_block] { return std::string("Ожидается завершение оператора ") + opening_name(open_block); };
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const std::string& line = lines[index];
    auto blanks = line.find_first_not_of(" \t");
    if (blanks == std::string::npos) continue;
    auto keyword = keyword_of(std::string_view(line).substr(blanks));
    if (!keyword) continue;
    int number = static_cast<int>(index) + 1;
    int col = static_cast<int>(fake::utf8_length(line.substr(0, blanks))) + 1;
    if (!keyword->closes) {
      if (open) errors.push_back({number, col, unfinished()});
      open = true;
      open_block = keyword->block;
      continue;
    }
    if (!open) {
      errors.push_back({number, col, std::string("Неожиданный оператор ") + closing_name(keyword->block)});
      continue;
    }
    if (open_block != keyword->block) errors.push_back({number, col, unfinished()});
    open = false;
  }
  if (open) {
    int last = static_cast<int>(lines.size());
    int col = static_cast<int>(fake::utf8_length(lines.empty() ? "" : lines.back())) + 1;
    errors.push_back({last, col, unfinished()});
  }
  return errors;
}

std::string module_object_path(const std::string& source_path) {
  auto parts = split(source_path, '/');
  std::size_t n = parts.size();
  if (n == 2 && parts[0] == "Ext") return "Конфигурация." + module_of(parts[1]);
  if (n < 4) return dotted(source_path);
  auto kind = kind_of(parts[0]);
  if (!kind) return dotted(source_path);
  std::string object = *kind + "." + parts[1];
  if (n == 4 && parts[2] == "Ext") return object + "." + module_of(parts[3]);
  if (n == 5 && parts[2] == "Ext" && parts[3] == "Form") return object + ".Форма";
  if (n == 7 && parts[2] == "Forms" && parts[4] == "Ext" && parts[5] == "Form") {
    return object + ".Форма." + parts[3] + ".Форма";
  }
  if (n == 6 && parts[2] == "Commands" && parts[4] == "Ext")
    return object + ".Команда." + parts[3] + "." + module_of(parts[5]);
  return dotted(source_path);
}

}  // namespace fake1cv8
