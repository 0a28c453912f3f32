// Metadata object names ("Документ.ЗаказКлиента", "Documents.ЗаказКлиента",
// "Documents/ЗаказКлиента/...") turned into the files of a hierarchical XML
// dump: the object's description file plus everything in its directory, the
// set a partial load needs whole. Reads the disk only to list what exists.
#pragma once

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::onec {

// One kind of metadata object: its folder in a dump and the kind's Russian and
// English keys, written folded (lower case, no blanks, "ё" as "е").
struct MetadataKind {
  std::string_view folder;
  std::string_view russian;
  std::string_view english;
};

inline constexpr std::array<MetadataKind, 44> KINDS = {{
    {"Catalogs", "справочник", "catalog"},
    {"Documents", "документ", "document"},
    {"CommonModules", "общиймодуль", "commonmodule"},
    {"Reports", "отчет", "report"},
    {"DataProcessors", "обработка", "dataprocessor"},
    {"Enums", "перечисление", "enum"},
    {"InformationRegisters", "регистрсведений", "informationregister"},
    {"AccumulationRegisters", "регистрнакопления", "accumulationregister"},
    {"AccountingRegisters", "регистрбухгалтерии", "accountingregister"},
    {"CalculationRegisters", "регистррасчета", "calculationregister"},
    {"ChartsOfAccounts", "плансчетов", "chartofaccounts"},
    {"ChartsOfCharacteristicTypes", "планвидовхарактеристик", "chartofcharacteristictypes"},
    {"ChartsOfCalculationTypes", "планвидоврасчета", "chartofcalculationtypes"},
    {"ExchangePlans", "планобмена", "exchangeplan"},
    {"BusinessProcesses", "бизнеспроцесс", "businessprocess"},
    {"Tasks", "задача", "task"},
    {"Constants", "константа", "constant"},
    {"Roles", "роль", "role"},
    {"Subsystems", "подсистема", "subsystem"},
    {"CommonForms", "общаяформа", "commonform"},
    {"CommonCommands", "общаякоманда", "commoncommand"},
    {"CommonAttributes", "общийреквизит", "commonattribute"},
    {"SessionParameters", "параметрсеанса", "sessionparameter"},
    {"FilterCriteria", "критерийотбора", "filtercriterion"},
    {"FunctionalOptions", "функциональнаяопция", "functionaloption"},
    {"FunctionalOptionsParameters", "параметрфункциональныхопций", "functionaloptionsparameter"},
    {"EventSubscriptions", "подписканасобытие", "eventsubscription"},
    {"ScheduledJobs", "регламентноезадание", "scheduledjob"},
    {"DocumentJournals", "журналдокументов", "documentjournal"},
    {"Sequences", "последовательность", "sequence"},
    {"DocumentNumerators", "нумератор", "documentnumerator"},
    {"XDTOPackages", "пакетxdto", "xdtopackage"},
    {"WebServices", "webсервис", "webservice"},
    {"HTTPServices", "httpсервис", "httpservice"},
    {"WSReferences", "wsссылка", "wsreference"},
    {"Languages", "язык", "language"},
    {"Styles", "стиль", "style"},
    {"StyleItems", "элементстиля", "styleitem"},
    {"SettingsStorages", "хранилищенастроек", "settingsstorage"},
    {"CommonPictures", "общаякартинка", "commonpicture"},
    {"CommonTemplates", "общиймакет", "commontemplate"},
    {"CommandGroups", "группакоманд", "commandgroup"},
    {"DefinedTypes", "определяемыйтип", "definedtype"},
    {"ExternalDataSources", "внешнийисточникданных", "externaldatasource"},
}};

// The 44 folder names of the kind table, sorted: what tells a metadata folder
// of a dump from its other directories (look one up with std::binary_search).
inline constexpr std::array<std::string_view, KINDS.size()> FOLDERS = [] {
  std::array<std::string_view, KINDS.size()> folders{};
  std::transform(KINDS.begin(), KINDS.end(), folders.begin(), [](const MetadataKind& k) { return k.folder; });
  std::sort(folders.begin(), folders.end());
  return folders;
}();

// The folder of a kind given in Russian, English or folder form, in any letter
// case, with blanks and "ё" as a person writes them; UnknownObject otherwise.
std::string resolve_folder(std::string_view kind);

// An object name split into its kind's folder and the object's own name.
struct ObjectName {
  std::string folder;
  std::string name;
};

// Accepts "Вид.Имя", "Folder.Имя" and "Folder/Имя[/...]"; anything after the
// object's own name (".Форма.X", "/Forms/...", ".xml") is dropped.
ObjectName split_name(std::string_view name);

// The object's files: its description first, then every file under its
// directory sorted by path. With `must_exist` false, just the description and
// the directory, without looking at the disk.
std::vector<std::filesystem::path> object_paths(const std::filesystem::path& root, std::string_view name,
                                                bool must_exist = true);

// The files of several objects, each path once at its first place, and one
// message per name that could not be turned into files.
struct Expansion {
  std::vector<std::filesystem::path> paths;
  std::vector<std::string> problems;
};

Expansion expand(const std::filesystem::path& root, const std::vector<std::string>& names, bool must_exist = true);

// One object for listings: object, folder, name, xml, dir, files.
nlohmann::ordered_json describe_object(const std::filesystem::path& root, std::string_view name);

}  // namespace tavrin::onec
