#include "onec/platform.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

#include "core/platform.h"

namespace tavrin::onec {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

// A platform root with version directories holding (empty) executables,
// named as this system names them (1cv8.exe on Windows), and other files.
struct Root {
  TempDir temp{"tavrin-platforms"};
  fs::path path = temp.path();

  void build(const std::string& dir, const std::vector<std::string>& files, bool in_bin = true) const {
    const fs::path bin = in_bin ? path / dir / "bin" : path / dir;
    fs::create_directories(bin);
    for (const auto& file : files) {
      const bool program = file == "1cv8" || file == "ibcmd" || file == "rac";
      write_file(bin / (program ? executable_name(file) : file), "");
    }
  }
};

std::vector<std::string> versions(const std::vector<PlatformInstall>& installs) {
  std::vector<std::string> out;
  for (const auto& install : installs) out.push_back(install.version);
  return out;
}

PlatformInstall install_of(const std::string& version, bool thick, bool ibcmd, bool rac) {
  PlatformInstall install{.version = version, .bin_dir = "/x/" + version, .thick = {}, .ibcmd = {}, .rac = {}};
  if (thick) install.thick = "/x/1cv8";
  if (ibcmd) install.ibcmd = "/x/ibcmd";
  if (rac) install.rac = "/x/rac";
  return install;
}

TEST(PlatformDiscovery, FindsBuildsWithAndWithoutBinNewestFirst) {
  Root root;
  root.build("8.3.27.1688", {"1cv8", "ibcmd", "rac"});
  root.build("8.3.9.2170", {"1cv8"}, /*in_bin=*/false);
  root.build("8.3.27", {"1cv8"});                   // not four numbers
  root.build("8.3.27.1688-x", {"1cv8"});            // not only numbers
  root.build("8.3.25.1000", {"rac"});               // rac alone is no build
  root.build("8.3.26.1500", {"ibcmd", "rac"});      // server utilities only
  write_file(root.path / "8.3.24.1.txt", "");       // a file, not a directory

  const auto found = find_platforms({root.path, root.path / "missing"});
  EXPECT_EQ(versions(found), (std::vector<std::string>{"8.3.27.1688", "8.3.26.1500", "8.3.9.2170"}));
  EXPECT_EQ(found[0].bin_dir, root.path / "8.3.27.1688" / "bin");
  EXPECT_EQ(found[0].capabilities(), (std::vector<std::string>{"designer", "ibcmd", "rac"}));
  EXPECT_EQ(found[1].capabilities(), (std::vector<std::string>{"ibcmd", "rac"}));
  EXPECT_FALSE(found[1].can(Capability::designer));
  EXPECT_EQ(found[2].bin_dir, root.path / "8.3.9.2170");
  EXPECT_EQ(found[2].thick, root.path / "8.3.9.2170" / executable_name("1cv8"));

  const auto dict = found[1].as_dict();
  const fs::path bin = root.path / "8.3.26.1500" / "bin";
  const nlohmann::ordered_json expected = {{"version", "8.3.26.1500"},
                                           {"bin_dir", bin.string()},
                                           {"thick", nullptr},
                                           {"ibcmd", (bin / executable_name("ibcmd")).string()},
                                           {"rac", (bin / executable_name("rac")).string()},
                                           {"capabilities", {"ibcmd", "rac"}}};
  EXPECT_EQ(dict.dump(), expected.dump());
}

TEST(PlatformDiscovery, LaterRootWinsForOneVersion) {
  Root first;
  Root second;
  first.build("8.3.27.1688", {"1cv8"});
  second.build("8.3.27.1688", {"ibcmd"});
  const auto found = find_platforms({first.path, second.path});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].capabilities(), std::vector<std::string>{"ibcmd"});
}

TEST(PlatformDiscovery, VersionsCompareAsNumbers) {
  EXPECT_TRUE(newer_version("8.3.27.1688", "8.3.9.2170"));
  EXPECT_FALSE(newer_version("8.3.9.2170", "8.3.27.1688"));
  EXPECT_TRUE(newer_version("1", "odd"));
}

TEST(PlatformSelection, Table) {
  const std::vector<PlatformInstall> installs = {
      install_of("8.3.28.100", false, true, false),
      install_of("8.3.27.1688", true, true, true),
      install_of("8.3.24.900", true, false, false),
  };
  struct Case {
    std::optional<std::string> version;
    std::optional<Capability> capability;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "8.3.28.100"},
      {std::nullopt, Capability::designer, "8.3.27.1688"},
      {std::nullopt, Capability::rac, "8.3.27.1688"},
      {"", Capability::designer, "8.3.27.1688"},
      {"8.3.28", Capability::designer, "8.3.28.100"},  // an explicit version wins over the capability
      {"8.3.2", std::nullopt, "8.3.28.100"},  // a plain text prefix, newest match
      {"8.3.24.900", std::nullopt, "8.3.24.900"},
      {"9", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto chosen = select_platform(c.version, installs, c.capability);
    EXPECT_EQ(chosen ? std::optional(chosen->version) : std::nullopt, c.expected)
        << c.version.value_or("-") << " " << (c.capability ? capability_name(*c.capability) : "-");
  }
  EXPECT_FALSE(select_platform(std::nullopt, {}, std::nullopt));
  EXPECT_FALSE(select_platform(std::nullopt, {install_of("8.3.28.100", false, true, false)}, Capability::designer));
}

TEST(InfobaseLists, ParsesSectionsAndConnectStrings) {
  const std::string text =
      "Connect=File=\"ignored\";\r\n"
      "[Торговля]\r\n"
      "Connect=File=\"D:\\Bases\\Trade\";\r\n"
      "ID=1\r\n"
      "[ Сервер ]\n"
      "Connect = Srvr=\"app01\";Ref=\"trade\";\n"
      "[Web]\r"
      "Connect=ws=\"http://web/trade\";\r"
      "[Empty]\n"
      "NoConnect=x\n"
      "a line without equals\n"
      "[Repeated keys]\n"
      "Connect=Srvr = \"a\"; SRVR=\"b\"; ref=\"c\"; File=unquoted;\n"
      "[OnlySrvr]\n"
      "Connect=Srvr=\"app02\";\n";
  const auto entries = parse_ibases(text);
  ASSERT_EQ(entries.size(), 6u);
  const auto row = [&](std::size_t i) {
    const auto& e = entries[i];
    return e["name"].get<std::string>() + "|" + e["kind"].get<std::string>() + "|" + e["target"].get<std::string>() +
           "|" + e["srvr"].get<std::string>() + "|" + e["ref"].get<std::string>() + "|" + e["file"].get<std::string>();
  };
  EXPECT_EQ(row(0), "Торговля|file|D:\\Bases\\Trade|||D:\\Bases\\Trade");
  EXPECT_EQ(row(1), "Сервер|server|app01/trade|app01|trade|");
  EXPECT_EQ(row(2), "Web|unknown|ws=\"http://web/trade\";|||");
  EXPECT_EQ(row(3), "Empty|unknown||||");
  EXPECT_EQ(row(4), "Repeated keys|server|b/c|b|c|");
  EXPECT_EQ(row(5), "OnlySrvr|server|app02/|app02||");
  EXPECT_EQ(entries[0].begin().key(), "name");
}

TEST(InfobaseLists, Utf8WithMarkAndCp1251ReadAlikeAndFirstNameWins) {
  TempDir temp;
  const fs::path user = temp.path() / "user.v8i";
  const fs::path all = temp.path() / "all.v8i";
  // "[Бухгалтерия]" and "[Склад]" in UTF-8 with a mark; the all-users list in
  // code page 1251 repeats "Склад" and adds "Зарплата".
  write_file(user, "\xEF\xBB\xBF[Бухгалтерия]\r\nConnect=File=\"C:\\b\";\r\n[Склад]\r\nConnect=File=\"C:\\s\";\r\n");
  write_file(all,
             "[\xD1\xEA\xEB\xE0\xE4]\r\nConnect=File=\"D:\\s\";\r\n"
             "[\xC7\xE0\xF0\xEF\xEB\xE0\xF2\xE0]\r\nConnect=Srvr=\"h\";Ref=\"z\";\r\n");
  EXPECT_TRUE(read_list_text(all).starts_with("[Склад]"));

  const auto merged = list_infobases({user, all});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0]["name"], "Бухгалтерия");
  EXPECT_EQ(merged[1]["name"], "Склад");
  EXPECT_EQ(merged[1]["target"], "C:\\s");
  EXPECT_EQ(merged[1]["source"], user.string());
  EXPECT_EQ(merged[2]["name"], "Зарплата");
  EXPECT_EQ(merged[2]["source"], all.string());
}

TEST(HelpFiles, DirectFilesOfEachBuildSortedNewestBuildFirst) {
  Root root;
  root.build("8.3.27.1688", {"1cv8", "shcntx_ru.hbk", "1cv8_ru.hbk", "notes.txt", "sub/deep.hbk"});
  root.build("8.3.9.2170", {"1cv8", "old.hbk"});
  const auto files = find_hbk(find_platforms({root.path}));
  const fs::path newest = root.path / "8.3.27.1688" / "bin";
  EXPECT_EQ(files, (std::vector<fs::path>{newest / "1cv8_ru.hbk", newest / "shcntx_ru.hbk",
                                          root.path / "8.3.9.2170" / "bin" / "old.hbk"}));
  EXPECT_EQ(find_hbk(newest).size(), 2u);

  write_file(newest / "1cv8_ru.hbk", "12345");
  const auto entries = list_hbk({newest / "1cv8_ru.hbk"});
  const nlohmann::ordered_json expected = {{"name", "1cv8_ru.hbk"}, {"path", (newest / "1cv8_ru.hbk").string()}, {"size", 5}};
  EXPECT_EQ(entries[0].dump(), expected.dump());
}

TEST(HostSummary, KeysInOrder) {
  const auto summary = host_summary();
  std::vector<std::string> keys;
  for (const auto& item : summary.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"os", "platform", "arch", "hostname", "python"}));
  EXPECT_EQ(summary["os"], kWindowsHost ? "windows" : "linux");
  EXPECT_FALSE(summary["arch"].get<std::string>().empty());
}

}  // namespace
}  // namespace tavrin::onec
