#include "onec/external_processor.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error_text.h"
#include "temp_dir.h"

#include "core/errors.h"
#include "core/paths.h"

namespace tavrin::onec {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::error_text;
using test_support::write_file;

// A dump directory: each entry a file (ending in .xml or not) or, ending in
// "/", a directory holding one module.
fs::path dump(const TempDir& temp, const std::vector<std::string>& entries) {
  const fs::path dir = temp.path() / "src";
  fs::create_directories(dir);
  for (const auto& entry : entries) {
    if (entry.ends_with("/"))
      write_file(dir / path_from_utf8(entry) / "Ext" / "ObjectModule.bsl", "");
    else
      write_file(dir / path_from_utf8(entry), "<ExternalDataProcessor/>");
  }
  return dir;
}

TEST(ProcessorRoot, FoundInADirectoryOrNamed) {
  struct Case {
    std::string label;
    std::vector<std::string> entries;
    std::string root;
  };
  const std::vector<Case> cases = {
      {"the one xml", {"Сверка.xml", "Сверка/"}, "Сверка.xml"},
      {"the one xml even without its directory", {"Лишний.xml"}, "Лишний.xml"},
      {"the one with its directory beside a stray xml", {"Stray.xml", "Сверка.xml", "Сверка/", "readme.txt"},
       "Сверка.xml"},
      {"any letter case of the extension", {"Report.XML", "Report/"}, "Report.XML"},
  };
  for (const auto& c : cases) {
    TempDir temp;
    const fs::path dir = dump(temp, c.entries);
    EXPECT_EQ(find_processor_root(dir), dir / path_from_utf8(c.root)) << c.label;
  }

  TempDir temp;
  const fs::path dir = dump(temp, {"A.xml", "A/"});
  EXPECT_EQ(find_processor_root(dir / "A.xml"), dir / "A.xml");
}

TEST(ProcessorRoot, RefusedWithWhatIsWrong) {
  TempDir temp;
  const fs::path dir = dump(temp, {"Один.xml", "Один/", "Два.xml", "Два/", "Stray.xml", "notes.txt"});
  EXPECT_EQ(error_text<ToolInputError>([&] { find_processor_root(dir); }),
            "several root candidates, name one with source_dir=<file>: Два.xml, Один.xml");
  EXPECT_EQ(error_text<ToolInputError>([&] { find_processor_root(dir / "notes.txt"); }),
            "root of a dump is an .xml file, got notes.txt");

  TempDir strays;
  const fs::path stray_dir = dump(strays, {"A.xml", "B.xml"});
  EXPECT_EQ(error_text<ToolInputError>([&] { find_processor_root(stray_dir); }),
            "several root candidates, name one with source_dir=<file>: A.xml, B.xml");

  const fs::path module_only = dir / path_from_utf8("Один");
  EXPECT_EQ(error_text<ToolInputError>([&] { find_processor_root(module_only); }),
            "no root .xml at the top of " + path_to_utf8(module_only) +
                " — an external processor dump is <Name>.xml next to a <Name>/ directory");
}

TEST(ProcessorKind, ReadFromTheRootElementAndTheTargetsExtension) {
  TempDir temp;
  const fs::path report = temp.path() / "report.xml", processor = temp.path() / "processor.xml",
                 late = temp.path() / "late.xml", split = temp.path() / "split.xml";
  write_file(report, "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<MetaDataObject><ExternalReport uuid=\"1\">");
  write_file(processor, "<MetaDataObject><ExternalDataProcessor uuid=\"1\">");
  // Past the first 4096 bytes the designer does not look.
  write_file(late, "<MetaDataObject>" + std::string(4096, ' ') + "<ExternalReport>");
  // An undecodable byte is dropped, not kept as a character between the two halves.
  write_file(split, "<\xFF" "ExternalReport>");
  EXPECT_EQ(processor_kind(report), ProcessorKind::report);
  EXPECT_EQ(processor_kind(processor), ProcessorKind::data_processor);
  EXPECT_EQ(processor_kind(late), ProcessorKind::data_processor);
  EXPECT_EQ(processor_kind(split), ProcessorKind::report);
  EXPECT_EQ(processor_kind(temp.path() / "missing.xml"), ProcessorKind::data_processor);

  EXPECT_EQ(kind_of_target("out/x.ERF"), ProcessorKind::report);
  EXPECT_EQ(kind_of_target("x.epf"), ProcessorKind::data_processor);
  EXPECT_EQ(kind_of_target("x.zip"), std::nullopt);
  EXPECT_EQ(kind_of_target("epf"), std::nullopt);
  EXPECT_EQ(processor_suffix(ProcessorKind::report), ".erf");
}

}  // namespace
}  // namespace tavrin::onec
