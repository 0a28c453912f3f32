#include "onec/metadata_paths.h"

#include <gtest/gtest.h>

#include "error_text.h"

#include <set>

#include "core/errors.h"
#include "core/paths.h"
#include "temp_dir.h"

namespace tavrin::onec {
namespace {

using test_support::error_text;

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

TEST(MetadataPathsTest, KindTableHas44DistinctFoldersAndKeys) {
  std::set<std::string_view> folders;
  std::set<std::string_view> keys;
  for (const auto& kind : KINDS) {
    folders.insert(kind.folder);
    keys.insert(kind.russian);
    keys.insert(kind.english);
  }
  EXPECT_EQ(folders.size(), 44u);
  EXPECT_EQ(keys.size(), 88u);
  EXPECT_TRUE(std::is_sorted(FOLDERS.begin(), FOLDERS.end()));
  EXPECT_TRUE(std::equal(FOLDERS.begin(), FOLDERS.end(), folders.begin(), folders.end()));
  EXPECT_TRUE(std::binary_search(FOLDERS.begin(), FOLDERS.end(), "WSReferences"));
  EXPECT_FALSE(std::binary_search(FOLDERS.begin(), FOLDERS.end(), "Ext"));
}

TEST(MetadataPathsTest, ResolveFolderAcceptsEveryFormOfAKind) {
  struct Case {
    const char* kind;
    const char* folder;
  };
  const Case cases[] = {
      {"Справочник", "Catalogs"},
      {"Catalog", "Catalogs"},
      {"Catalogs", "Catalogs"},
      {"catalogs", "Catalogs"},
      {"CATALOGS", "Catalogs"},
      {"  Документ\t", "Documents"},
      {"Общий модуль", "CommonModules"},
      {"ОбщийМодуль", "CommonModules"},
      {"Отчёт", "Reports"},
      {"Регистр Расчёта", "CalculationRegisters"},
      {"ПАКЕТ XDTO", "XDTOPackages"},
      {"Web Сервис", "WebServices"},
      {"HTTP-сервис", "<unknown>"},  // a hyphen is not a blank
      {"WS Ссылка", "WSReferences"},
      {"filtercriterions", "FilterCriteria"},  // plural of an English key
      {"FilterCriteria", "FilterCriteria"},
      {"Common Module", "CommonModules"},
      {"Document Journal", "DocumentJournals"},
      {"ExternalDataSources", "ExternalDataSources"},
      {"Functional Options Parameters", "FunctionalOptionsParameters"},
  };
  for (const auto& c : cases) {
    std::string folder;
    try {
      folder = resolve_folder(c.kind);
    } catch (const UnknownObject&) {
      folder = "<unknown>";
    }
    EXPECT_EQ(folder, c.folder) << c.kind;
  }
  for (const auto& kind : KINDS) {
    EXPECT_EQ(resolve_folder(kind.russian), kind.folder);
    EXPECT_EQ(resolve_folder(kind.english), kind.folder);
    EXPECT_EQ(resolve_folder(kind.folder), kind.folder);
  }
}

TEST(MetadataPathsTest, ResolveFolderNamesTheKindAsPassed) {
  EXPECT_EQ(error_text<UnknownObject>([] { resolve_folder(" Катафалк "); }), "unknown metadata kind: ' Катафалк '");
  EXPECT_EQ(error_text<UnknownObject>([] { resolve_folder("it's"); }), "unknown metadata kind: \"it's\"");
  EXPECT_EQ(error_text<UnknownObject>([] { resolve_folder(""); }), "unknown metadata kind: ''");
  EXPECT_EQ(error_text<UnknownObject>([] { resolve_folder("s"); }), "unknown metadata kind: 's'");
}

TEST(MetadataPathsTest, SplitNameAcceptsRussianFolderAndPathForms) {
  struct Case {
    const char* name;
    const char* folder;
    const char* object;
  };
  const Case cases[] = {
      {"Документ.ЗаказКлиента", "Documents", "ЗаказКлиента"},
      {"Documents.ЗаказКлиента", "Documents", "ЗаказКлиента"},
      {"Documents/ЗаказКлиента", "Documents", "ЗаказКлиента"},
      {"Documents/ЗаказКлиента.xml", "Documents", "ЗаказКлиента"},
      {"Documents/ЗаказКлиента/Forms/ФормаДокумента.xml", "Documents", "ЗаказКлиента"},
      {"Документ.ЗаказКлиента.Форма.ФормаДокумента", "Documents", "ЗаказКлиента"},
      {"  \\Documents\\ЗаказКлиента\\Ext\\ObjectModule.bsl/ ", "Documents", "ЗаказКлиента"},
      {"Справочник.Товары", "Catalogs", "Товары"},
      {"Catalog.Товары", "Catalogs", "Товары"},
      {"Catalogs.Товары", "Catalogs", "Товары"},
      {"catalogs.Товары", "Catalogs", "Товары"},
      {"Catalogs/Товары", "Catalogs", "Товары"},
      {"Регистр Расчёта.Начисления", "CalculationRegisters", "Начисления"},
      {"Документ.Заказ/Forms", "Documents", "Заказ"},  // a dot before the slash: the kind ends at the dot
  };
  for (const auto& c : cases) {
    const auto split = split_name(c.name);
    EXPECT_EQ(split.folder, c.folder) << c.name;
    EXPECT_EQ(split.name, c.object) << c.name;
  }
}

TEST(MetadataPathsTest, SplitNameRefusesAKindAloneAndAnUnknownKind) {
  const std::string expects = "expected 'Вид.Имя' (e.g. 'Документ.ЗаказКлиента'), got ";
  EXPECT_EQ(error_text<UnknownObject>([] { split_name("Документ"); }), expects + "'Документ'");
  EXPECT_EQ(error_text<UnknownObject>([] { split_name(" Documents/ "); }), expects + "' Documents/ '");
  EXPECT_EQ(error_text<UnknownObject>([] { split_name("Документ."); }), expects + "'Документ.'");
  EXPECT_EQ(error_text<UnknownObject>([] { split_name(""); }), expects + "''");
  // An empty object name would name the kind's whole folder.
  EXPECT_EQ(error_text<UnknownObject>([] { split_name("Documents/.xml"); }), expects + "'Documents/.xml'");
  EXPECT_EQ(error_text<UnknownObject>([] { split_name("Документ..Форма"); }), expects + "'Документ..Форма'");
  EXPECT_EQ(error_text<UnknownObject>([] { split_name("Бумага.Лист"); }), "unknown metadata kind: 'Бумага'");
  EXPECT_EQ(error_text<UnknownObject>([] { split_name("Stuff/Лист.xml"); }), "unknown metadata kind: 'Stuff'");
}

// A dump with one document (description, object module, a form with its own
// description and module), a catalog with only its description and a
// register with only its directory.
class MetadataDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {
             "Documents/Заказ.xml",
             "Documents/Заказ/Ext/ObjectModule.bsl",
             "Documents/Заказ/Forms/ФормаДокумента.xml",
             "Documents/Заказ/Forms/ФормаДокумента/Ext/Form.bin",
             "Documents/Заказ/Forms/ФормаДокумента/Ext/Form/Module.bsl",
             "Documents/Заказ.Копия/Ext/ObjectModule.bsl",  // a neighbour whose name starts alike
             "Catalogs/Товары.xml",
             "InformationRegisters/Цены/Ext/RecordSetModule.bsl",
         })
      write_file(root() / path_from_utf8(file), "x");
  }

  const fs::path& root() const { return dir_.path(); }
  fs::path at(const char* relative) const { return (root() / path_from_utf8(relative)).make_preferred(); }

 private:
  TempDir dir_{"tavrin-metadata"};
};

TEST_F(MetadataDumpTest, ObjectPathsGiveTheDescriptionThenTheDirectoryInPathOrder) {
  // Path order compares name by name: "ФормаДокумента" sorts before
  // "ФормаДокумента.xml", so the form's directory comes before its description.
  const std::vector<fs::path> expected = {
      at("Documents/Заказ.xml"),
      at("Documents/Заказ/Ext/ObjectModule.bsl"),
      at("Documents/Заказ/Forms/ФормаДокумента/Ext/Form/Module.bsl"),
      at("Documents/Заказ/Forms/ФормаДокумента/Ext/Form.bin"),
      at("Documents/Заказ/Forms/ФормаДокумента.xml"),
  };
  EXPECT_EQ(object_paths(root(), "Документ.Заказ"), expected);
  EXPECT_EQ(object_paths(root(), "Documents/Заказ/Forms/ФормаДокумента.xml"), expected);
}

TEST_F(MetadataDumpTest, ObjectPathsWithOnlyOneOfTheTwoPlaces) {
  EXPECT_EQ(object_paths(root(), "Справочник.Товары"), std::vector<fs::path>{at("Catalogs/Товары.xml")});
  EXPECT_EQ(object_paths(root(), "РегистрСведений.Цены"),
            std::vector<fs::path>{at("InformationRegisters/Цены/Ext/RecordSetModule.bsl")});
}

TEST_F(MetadataDumpTest, ObjectPathsOfAMissingObject) {
  const auto description = path_to_utf8(at("Documents/Нет.xml"));
  const auto directory = path_to_utf8(at("Documents/Нет"));
  EXPECT_EQ(error_text<UnknownObject>([&] { object_paths(root(), " Документ.Нет "); }),
            " Документ.Нет : neither " + description + " nor " + directory + "/ exists in the dump");
  EXPECT_EQ(object_paths(root(), "Документ.Нет", /*must_exist=*/false),
            (std::vector<fs::path>{at("Documents/Нет.xml"), at("Documents/Нет")}));
}

TEST_F(MetadataDumpTest, ExpandKeepsEachPathOnceAndCollectsProblems) {
  const auto expansion =
      expand(root(), {"Справочник.Товары", "Бумага.Лист", "Catalogs/Товары.xml", "Документ.Нет", "Документ.Заказ"});
  std::vector<fs::path> expected = {at("Catalogs/Товары.xml")};
  const auto order = object_paths(root(), "Документ.Заказ");
  expected.insert(expected.end(), order.begin(), order.end());
  EXPECT_EQ(expansion.paths, expected);
  EXPECT_EQ(expansion.problems,
            (std::vector<std::string>{"unknown metadata kind: 'Бумага'",
                                      "Документ.Нет: neither " + path_to_utf8(at("Documents/Нет.xml")) + " nor " +
                                          path_to_utf8(at("Documents/Нет")) + "/ exists in the dump"}));

  const auto planned = expand(root(), {"Документ.Нет", "Documents.Нет"}, /*must_exist=*/false);
  EXPECT_EQ(planned.paths, (std::vector<fs::path>{at("Documents/Нет.xml"), at("Documents/Нет")}));
  EXPECT_TRUE(planned.problems.empty());
}

TEST_F(MetadataDumpTest, DescribeObjectForListings) {
  EXPECT_EQ(describe_object(root(), "Документ.Заказ").dump(),
            nlohmann::ordered_json({{"object", "Документ.Заказ"},
                                    {"folder", "Documents"},
                                    {"name", "Заказ"},
                                    {"xml", path_to_utf8(at("Documents/Заказ.xml"))},
                                    {"dir", path_to_utf8(at("Documents/Заказ"))},
                                    {"files", 5}})
                .dump());
  const auto catalog = describe_object(root(), "Catalogs/Товары");
  EXPECT_EQ(catalog["xml"], path_to_utf8(at("Catalogs/Товары.xml")));
  EXPECT_TRUE(catalog["dir"].is_null());
  EXPECT_EQ(catalog["files"], 1);
  const auto missing = describe_object(root(), "Документ.Нет");
  EXPECT_TRUE(missing["xml"].is_null());
  EXPECT_TRUE(missing["dir"].is_null());
  EXPECT_EQ(missing["files"], 0);
  EXPECT_THROW(describe_object(root(), "Документ"), UnknownObject);
}

}  // namespace
}  // namespace tavrin::onec
