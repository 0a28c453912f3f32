/*
 * Credential profiles become rowline's config in steps, and the tests follow that path: one entry
 * per profile, the choice of a default database, the whole document, and its text on disk. The way
 * back is covered too: an earlier config is read, compared with the new one, and the differences
 * become warnings in a fixed order. Passwords must not reach the document; it carries placeholders
 * named after the profile instead.
 */
#include "stack/rowline_config.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace tavrin::stack::rowline_config {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// The name is moved only in the return statement, after the file path and the password have been
// built from it.
Profile file_profile(std::string name, Json extra = Json::object()) {
  Json record = {{"kind", "file"}, {"file", "/srv/" + name}, {"ib_user", "admin"}, {"ib_password", "pw-" + name}};
  // Keys in extra are added or replace the defaults, which is how a test gives a profile its
  // test_copy_of stamp.
  record.update(extra);
  return {std::move(name), std::move(record)};
}

// The placeholder is the upper-cased name with dot and blank turned into underscores, so x.y gives
// TV_X_Y_USER. Server entries carry readonly, file entries do not.
TEST(RowlineConfigEntry, EachKindGetsItsKeysAndOnlyPlaceholdersForCredentials) {
  const struct {
    Profile profile;
    Json entry;
  } cases[] = {
      {file_profile("x.y"),
       {{"type", "file"}, {"file", "/srv/x.y"}, {"user", "${TV_X_Y_USER}"}, {"password", "${TV_X_Y_PASS}"}}},
      {{"tundrik main", {{"kind", "server"}, {"srvr", "srv1"}, {"ref", "buh"}, {"ib_password", "secret"}}},
       {{"type", "server"},
        {"srvr", "srv1"},
        {"ref", "buh"},
        {"readonly", true},
        {"user", "${TV_TUNDRIK_MAIN_USER}"},
        {"password", "${TV_TUNDRIK_MAIN_PASS}"}}},
      // No kind, no fields: a server entry with empty texts.
      {{"bare", Json::object()},
       {{"type", "server"},
        {"srvr", ""},
        {"ref", ""},
        {"readonly", true},
        {"user", "${TV_BARE_USER}"},
        {"password", "${TV_BARE_PASS}"}}},
      {{"f", {{"kind", "file"}}}, {{"type", "file"}, {"file", ""}, {"user", "${TV_F_USER}"}, {"password", "${TV_F_PASS}"}}},
  };
  for (const auto& c : cases) {
    // Comparing dumps also fixes the order of the keys within an entry.
    EXPECT_EQ(database_entry(c.profile).dump(), c.entry.dump()) << c.profile.name;
  }
}

// A given alias wins even when a test copy is present. Otherwise the first stamped profile in list
// order is taken, so {a, b, c} gives b and {c, b} gives c, and without any stamp the first profile
// is used.
TEST(RowlineConfigDefault, FirstRuleThatAppliesWins) {
  const Profile a = file_profile("a");
  const Profile b = file_profile("b", {{"test_copy_of", "a"}});
  const Profile c = file_profile("c", {{"test_copy_of", "a"}});
  // An empty stamp does not make a test copy: e is chosen below only for being first, with the
  // reason that says no copy is among them.
  const Profile empty_stamp = file_profile("e", {{"test_copy_of", ""}});
  const struct {
    std::vector<Profile> profiles;
    std::optional<std::string> given;
    std::string alias;
    std::string reason;
  } cases[] = {
      {{a, b}, "a", "a", "given as default="},
      {{a, b, c}, std::nullopt, "b", "registered test copy (test_copy_of)"},
      {{c, b}, std::nullopt, "c", "registered test copy (test_copy_of)"},
      {{empty_stamp, a}, std::nullopt, "e", "first profile in the list (no test copy among them)"},
  };
  for (const auto& c : cases) {
    const auto choice = choose_default(c.profiles, c.given);
    EXPECT_EQ(choice.alias, c.alias);
    EXPECT_EQ(choice.reason, c.reason);
  }
}

TEST(RowlineConfigDocument, KeepsProfileOrderAndWritesTwoSpaceJsonWithoutFinalLineBreak) {
  const Json doc = document({file_profile("zeta"), file_profile("база")}, "база");
  const std::string text = render(doc);
  EXPECT_EQ(text.substr(0, 18), "{\n  \"databases\": {");
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.find("\"база\": {"), std::string::npos) << "non-ASCII is written as it is";
  EXPECT_LT(text.find("zeta"), text.find("база"));
  // file_profile builds each password as pw- plus the name, so a leaked one would be found here.
  EXPECT_EQ(text.find("pw-"), std::string::npos);
  EXPECT_EQ(doc["limits"].dump(),
            R"({"max_rows":100,"max_query_chars":50000,"call_timeout_sec":170,"connect_timeout_sec":120})");
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"databases", "default", "limits"}));
}

TEST(RowlineConfigPrevious, ReadsAnObjectWithOrWithoutMarkAndCountsAnythingElseAsNone) {
  TempDir temp;
  const auto file = temp.path() / "rowline.config.json";
  // A missing file counts as no previous config and does not throw.
  EXPECT_FALSE(read_previous(file));
  const struct {
    const char* bytes;
    bool readable;
  } cases[] = {
      {R"({"default": "a"})", true},
      {"\xEF\xBB\xBF{\"default\": \"a\"}", true},
      {"{not json", false},
      {"[1, 2]", false},
      {"", false},
  };
  for (const auto& c : cases) {
    write_file(file, c.bytes);
    const auto previous = read_previous(file);
    EXPECT_EQ(previous.has_value(), c.readable) << c.bytes;
    if (previous) {
      EXPECT_EQ((*previous)["default"], "a");
    }
  }
  // A directory where the file should be cannot be read either.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_FALSE(read_previous(file));
  // Nested past the bound: copying this default into the change report
  // overflowed the stack.
  std::filesystem::remove(file);
  // The brackets are balanced, so the text is well-formed JSON and only its depth of 200000 makes
  // it unreadable.
  write_file(file, "{\"default\": " + std::string(200000, '[') + std::string(200000, ']') + "}");
  EXPECT_FALSE(read_previous(file));
}

// Going from {a, b} with default b to {a} with default a gives all three warnings: dropped, moved,
// not a copy. A config whose databases value is the number 3 counts as having no aliases and no
// default, so nothing is reported as dropped or moved.
TEST(RowlineConfigChange, ComparesWithThePreviousAndWarnsInOrder) {
  const Json ab = document({file_profile("a"), file_profile("b", {{"test_copy_of", "a"}})}, "b");
  const Json only_a = document({file_profile("a")}, "a");
  const std::string dropped =
      "databases dropped from the config: ['b'] — they had no credential profile in this run; recreate one with "
      "set_profile if rowline should still reach them";
  const std::string moved = "default moved: b -> a";
  const std::string not_copy =
      "default database 'a' is not a registered test copy (no test_copy_of stamp) — every query that names no "
      "database goes there. Pass default= to choose another one.";
  const struct {
    std::optional<Json> previous;
    Json current;
    bool test_copy;
    std::vector<std::string> removed;
    Json previous_default;
    std::vector<std::string> warnings;
  } cases[] = {
      {std::nullopt, ab, true, {}, nullptr, {}},
      {ab, ab, true, {}, "b", {}},
      {ab, only_a, false, {"b"}, "b", {dropped, moved, not_copy}},
      {only_a, ab, true, {}, "a", {"default moved: a -> b"}},
      {Json{{"databases", 3}}, only_a, false, {}, nullptr, {not_copy}},
  };
  for (const auto& c : cases) {
    const auto change = compare(c.previous, c.current);
    EXPECT_EQ(change.removed, c.removed);
    EXPECT_EQ(change.previous_default, c.previous_default);
    EXPECT_EQ(warnings(change, c.current["default"].get<std::string>(), c.test_copy), c.warnings);
  }
}

TEST(RowlineConfigWrite, CreatesTheDirectoryAndReplacesTheFileWhole) {
  TempDir temp;
  const auto file = temp.path() / "etc" / "rowline.config.json";
  write(file, document({file_profile("a"), file_profile("b")}, "a"));
  // The second document is shorter than the first, so any rest of the old text left in the file
  // would break the comparison with the rendered text.
  write(file, document({file_profile("a")}, "a"));
  EXPECT_EQ(read_file(file), render(document({file_profile("a")}, "a")));
  EXPECT_EQ(aliases(*read_previous(file)), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace tavrin::stack::rowline_config
