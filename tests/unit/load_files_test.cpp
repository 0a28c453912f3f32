// Object names and file paths turned into the file list of a partial load,
// searched in the reference dump and then a task's overlay.
#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "core/errors.h"
#include "core/paths.h"
#include "error_text.h"
#include "sources/sandbox.h"
#include "temp_dir.h"
#include "tools/source_load/family.h"

namespace tavrin::tools {
namespace {

namespace fs = std::filesystem;
using test_support::error_text;
using test_support::TempDir;
using test_support::write_file;
using Strings = std::vector<std::string>;

class LoadFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"Configuration.xml", "Documents/Заказ.xml", "Documents/Заказ/Ext/ObjectModule.bsl",
                             "Documents/Заказ/Forms/Форма/Ext/Form/Module.bsl", "CommonModules/Общий.xml"})
      write_file(reference() / path_from_utf8(file), "<x/>");
    // The overlay replaces a module, adds a file inside a reference object's
    // directory and brings an object of its own.
    for (const char* file : {"Documents/Заказ/Ext/ObjectModule.bsl", "Documents/Заказ/Ext/ManagerModule.bsl",
                             "Catalogs/Новый.xml", "Catalogs/Новый/Ext/ObjectModule.bsl"})
      write_file(overlay() / path_from_utf8(file), "new");
  }

  fs::path reference() const { return dir_.path() / "reference"; }
  fs::path overlay() const { return dir_.path() / "overlay"; }
  std::vector<fs::path> roots() const { return {reference(), overlay()}; }

  TempDir dir_;
};

TEST_F(LoadFilesTest, ObjectsComeFromTheFirstRootThatHasThemThenFilesEachPathOnce) {
  const auto files = resolve_load_files(
      roots(), {"Документ.Заказ", "Catalogs.Новый", "Documents.Заказ"},
      {"Documents/Заказ/Ext/ManagerModule.bsl", "./Documents//Заказ.xml", "Configuration.xml"});
  EXPECT_EQ(files, (Strings{"Documents/Заказ.xml", "Documents/Заказ/Ext/ObjectModule.bsl",
                            "Documents/Заказ/Forms/Форма/Ext/Form/Module.bsl", "Catalogs/Новый.xml",
                            "Catalogs/Новый/Ext/ObjectModule.bsl", "Documents/Заказ/Ext/ManagerModule.bsl",
                            "Configuration.xml"}));
}

TEST_F(LoadFilesTest, EveryProblemIsReportedTogether) {
  const auto message = error_text<ToolInputError>([&] {
    resolve_load_files(roots(), {"Документ.Нет", "Справочник.Новый", "Чепуха.X"}, {"Documents/Нет.bsl"});
  });
  // The object missing everywhere carries the message of the last root tried.
  const auto in_overlay = [&](const char* relative) {
    return path_to_utf8((overlay() / path_from_utf8(relative)).make_preferred());
  };
  EXPECT_EQ(message, "Документ.Нет: neither " + in_overlay("Documents/Нет.xml") + " nor " +
                         in_overlay("Documents/Нет") + "/ exists in the dump; unknown metadata kind: 'Чепуха'; " +
                         "file not found in the dump or overlay: Documents/Нет.bsl");
}

TEST_F(LoadFilesTest, AnUnsafePathEndsTheCallWithTheSandboxMessage) {
  for (const char* path : {"../a.bsl", "Documents/../../b.xml", "/etc/passwd", "C:/x.xml", "c:x"}) {
    SCOPED_TRACE(path);
    const auto expected = error_text<sandbox::SandboxError>([&] { sandbox::safe_relpath(path); });
    ASSERT_NE(expected, "(no error)");
    // Even with an unresolvable object before it.
    EXPECT_EQ(error_text<sandbox::SandboxError>([&] { resolve_load_files(roots(), {"Документ.Нет"}, {path}); }),
              expected);
  }
}

TEST_F(LoadFilesTest, APathWithACommaIsRefusedSinceTheFileListWouldSplitIt) {
  write_file(reference() / path_from_utf8("CommonModules/Общий/Ext/a,b.bsl"), "x");
  for (const auto& [objects, files] : {std::pair<Strings, Strings>{{}, {"CommonModules/Общий/Ext/a,b.bsl"}},
                                       std::pair<Strings, Strings>{{"ОбщийМодуль.Общий"}, {}}}) {
    EXPECT_EQ(error_text<ToolInputError>([&] { resolve_load_files(roots(), objects, files); }),
              "cannot load 'CommonModules/Общий/Ext/a,b.bsl' by name: the platform splits the -files list at "
              "commas, so a path holding one would be read as two paths; load it with a full load (omit objects "
              "and files)");
  }
}

TEST_F(LoadFilesTest, ALinkInTheOverlayIsNoFileOfIt) {
  std::error_code refused;
  fs::create_directory_symlink(reference() / "Documents", overlay() / "Linked", refused);
  if (refused) GTEST_SKIP() << "this host cannot make symbolic links: " << refused.message();
  EXPECT_EQ(error_text<ToolInputError>([&] { resolve_load_files(roots(), {}, {"Linked/Заказ.xml"}); }),
            "file not found in the dump or overlay: Linked/Заказ.xml");
}

}  // namespace
}  // namespace tavrin::tools
