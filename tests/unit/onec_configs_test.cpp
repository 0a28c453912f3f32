#include "sources/onec_configs.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace tavrin::sources {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// The file as Debian's PyYAML (a YAML 1.1 reader, as the onec server's) reads it, in JSON terms.
Json read_by_pyyaml(const fs::path& file) {
  const std::string command = "/usr/bin/python3 -c 'import json, sys, yaml; "
                              "print(json.dumps(yaml.safe_load(open(sys.argv[1], encoding=\"utf-8-sig\"))))' '" +
                              file.string() + "'";
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  std::string out;
  char buffer[4096];
  while (pipe && fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
  return Json::parse(out);
}

TEST(OnecConfigs, ReadsTheThreeFormsOfConfigs) {
  struct Case {
    const char* name;
    std::string text;
    Json entries;
  };
  const Case cases[] = {
      {"list of mappings, other fields kept",
       "configs:\n  - name: trade\n    path: /srv/dumps/trade\n    note: kept\n  - path: /srv/anon\n",
       Json::parse(R"([{"name": "trade", "path": "/srv/dumps/trade", "note": "kept"}, {"path": "/srv/anon"}])")},
      {"mapping from name to path, in key order",
       "configs:\n  zeta: /z\n  alpha: /a\n",
       Json::parse(R"([{"name": "zeta", "path": "/z"}, {"name": "alpha", "path": "/a"}])")},
      {"texts read as paths, other items ignored",
       "configs:\n  - /srv/one\n  - 42\n  - [nested]\n  - name: two\n    path: /srv/two\n  -\n",
       Json::parse(R"([{"path": "/srv/one"}, {"name": "two", "path": "/srv/two"}])")},
      {"no configs key", "port: 8766\n", Json::array()},
      {"an empty document", "", Json::array()},
      {"a byte-order mark", "\xEF\xBB\xBF" "configs:\n  - {name: a, path: /a}\n",
       Json::parse(R"([{"name": "a", "path": "/a"}])")},
  };
  for (const auto& c : cases) {
    TempDir temp;
    const auto file = temp.path() / "onec.configs.yaml";
    write_file(file, c.text);
    EXPECT_EQ(list_onec_configs(file), c.entries) << c.name;
  }
  TempDir temp;
  EXPECT_EQ(load_onec_configs(temp.path() / "missing.yaml"), Json::object());
  EXPECT_EQ(list_onec_configs(temp.path() / "missing.yaml"), Json::array());
}

TEST(OnecConfigs, RegistrationRewritesTheListFormAndKeepsEveryOtherKey) {
  TempDir temp;
  const auto file = temp.path() / "etc" / "onec.configs.yaml";
  write_file(file, "transport: streamable-http\nconfigs:\n  trade: /old/trade\n  buh: /srv/buh\nport: 8766\nrag: off\n"
                   "extra:\n  nested: [1, two]\n");

  const auto updated = upsert_onec_config(file, "trade", "/srv/new trade");
  EXPECT_EQ(updated.action, "updated");
  const auto added = upsert_onec_config(file, "склад", "/srv/склад");
  EXPECT_EQ(added.action, "added");
  EXPECT_EQ(added.configs, Json::parse(R"([{"name": "trade", "path": "/srv/new trade"}, {"name": "buh", "path": "/srv/buh"},
                                           {"name": "склад", "path": "/srv/склад"}])"));

  const Json expected = Json::parse(R"({"transport": "streamable-http", "configs": [
      {"name": "trade", "path": "/srv/new trade"}, {"name": "buh", "path": "/srv/buh"}, {"name": "склад", "path": "/srv/склад"}],
      "port": 8766, "rag": false, "extra": {"nested": [1, "two"]}})");
  EXPECT_EQ(load_onec_configs(file), expected);
  EXPECT_EQ(read_by_pyyaml(file), expected) << read_file(file);
  EXPECT_EQ(registered_path(file, "trade"), "/srv/new trade");
  EXPECT_EQ(registered_path(file, "nothing"), std::nullopt);
}

TEST(OnecConfigs, AHandWrittenFileKeepsItsDataThroughARegistration) {
  TempDir temp;
  const auto file = temp.path() / "onec.configs.yaml";
  write_file(file,
             "\xEF\xBB\xBF# the onec server's configurations, kept by hand\n"
             "host: 127.0.0.1   # loopback only\n"
             "port: 8766\n"
             "rag: yes\n"
             "motto: 'yes'\n"
             "configs:\n"
             "  # the working base\n"
             "  - name: trade\n"
             "    path: \"C:\\\\1C\\\\dumps\\\\trade\"\n"
             "    tags: [main, big]\n"
             "    reviewed: 2026-01-31\n"
             "  - name: empty\n"
             "    path: ''\n"
             "  - name: empty\n"
             "    path: /second\n");

  upsert_onec_config(file, "buh", "/srv/buh");

  const Json expected = Json::parse(R"({"host": "127.0.0.1", "port": 8766, "rag": true, "motto": "yes", "configs": [
      {"name": "trade", "path": "C:\\1C\\dumps\\trade", "tags": ["main", "big"], "reviewed": "2026-01-31"},
      {"name": "empty", "path": ""}, {"name": "empty", "path": "/second"}, {"name": "buh", "path": "/srv/buh"}]})");
  EXPECT_EQ(load_onec_configs(file), expected) << read_file(file);
  // The date is the one value whose type a YAML 1.1 reader sees change: a
  // date to it before, the text it was written as after.
  EXPECT_EQ(read_by_pyyaml(file), expected) << read_file(file);
  // The first entry of a name with a path that is not empty.
  EXPECT_EQ(registered_path(file, "empty"), "/second");
}

TEST(OnecConfigs, AFileThatIsNoMappingFailsEveryOperationAndIsLeftAlone) {
  // The one with a comma never finished loading; the one not UTF-8 would
  // have had its key changed by a rewrite; a NUL makes the YAML library
  // read an empty document.
  const std::string broken[] = {"configs: [unclosed\n", "- a list\n- at the top\n", "just text\n", "a: 1\n---\nb: 2\n",
                                ",configs: []\n", "configs\xDF: /srv/only\nrag: yes\n",
                                std::string("\0configs: {a: /srv/a}\n", 22)};
  for (const std::string& text : broken) {
    TempDir temp;
    const auto file = temp.path() / "onec.configs.yaml";
    write_file(file, text);
    EXPECT_THROW(load_onec_configs(file), OnecConfigsError) << text;
    EXPECT_THROW(list_onec_configs(file), OnecConfigsError) << text;
    EXPECT_THROW(registered_path(file, "a"), OnecConfigsError) << text;
    EXPECT_THROW(upsert_onec_config(file, "a", "/a"), OnecConfigsError) << text;
    EXPECT_EQ(read_file(file), text);
  }
  // A path that is not UTF-8 would be written as another.
  TempDir temp;
  const auto file = temp.path() / "onec.configs.yaml";
  EXPECT_THROW(upsert_onec_config(file, "a", "/srv/\xE0" "b"), OnecConfigsError);
  EXPECT_FALSE(fs::exists(file));
}

TEST(OnecConfigs, RegisteringIntoAMissingFileCreatesItsDirectory) {
  TempDir temp;
  const auto file = temp.path() / "stack" / "etc" / "onec.configs.yaml";
  const auto registration = upsert_onec_config(file, "trade", "/srv/trade");
  EXPECT_EQ(registration.action, "added");
  EXPECT_EQ(read_file(file), "configs:\n  - name: trade\n    path: /srv/trade\n");
}

}  // namespace
}  // namespace tavrin::sources
