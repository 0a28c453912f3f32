/*
 * Builds the JSON configuration rowline starts from, writes it out, and works out what the new
 * version changes against the one it replaces. choose_default picks the alias that document then
 * stores beside one entry per profile, and write puts the rendered text on disk. Variable names
 * come from secrets_env::env_key, the same function that later finds the credentials for them, so
 * the two sides must keep sharing it. A caller that wants a comparison has to call read_previous
 * before write, since write replaces the old contents; compare and warnings work purely on values
 * in memory.
 */
#include "stack/rowline_config.h"

#include <algorithm>

#include "core/atomic_file.h"
#include "core/json_depth.h"
#include "core/profile.h"
#include "core/quote.h"
#include "core/text.h"
#include "stack/secrets_env.h"

namespace tavrin::stack::rowline_config {

namespace fs = std::filesystem;

Json limits() {
  return {{"max_rows", 100}, {"max_query_chars", 50000}, {"call_timeout_sec", 170}, {"connect_timeout_sec", 120}};
}

std::string placeholder(std::string_view variable) { return "${" + std::string(variable) + "}"; }

// For example, a profile "test-db" yields TV_TEST_DB_USER and TV_TEST_DB_PASS, which
// database_entry wraps as ${TV_TEST_DB_USER} and ${TV_TEST_DB_PASS}.
std::pair<std::string, std::string> variables(const std::string& profile) {
  return {secrets_env::env_key(profile, "USER"), secrets_env::env_key(profile, "PASS")};
}

Json database_entry(const Profile& profile) {
  const auto [user, password] = variables(profile.name);
  const auto text = [&](std::string_view field) { return field_text(profile.record, field); };
  if (text("kind") == "file")
    return {{"type", "file"}, {"file", text("file")}, {"user", placeholder(user)}, {"password", placeholder(password)}};
  return {{"type", "server"},   {"srvr", text("srvr")},         {"ref", text("ref")},
          {"readonly", true},   {"user", placeholder(user)},    {"password", placeholder(password)}};
}

bool is_test_copy(const Json& record) { return !field_text(record, "test_copy_of").empty(); }

DefaultChoice choose_default(const std::vector<Profile>& profiles, const std::optional<std::string>& given) {
  // The given alias is taken as it is and not looked up in `profiles`; checking that it exists is
  // left to the caller.
  if (given) return {*given, "given as default="};
  for (const auto& profile : profiles)
    if (is_test_copy(profile.record)) return {profile.name, "registered test copy (test_copy_of)"};
  return {profiles.front().name, "first profile in the list (no test copy among them)"};
}

Json document(const std::vector<Profile>& profiles, const std::string& default_alias) {
  std::vector<std::string> names;
  for (const auto& profile : profiles) names.push_back(profile.name);
  // Runs before any entry is built, so a clash throws ValueError and no document results.
  // "test-db" and "test db" would otherwise both refer to TV_TEST_DB_USER and share one login.
  secrets_env::require_distinct_keys(names);
  Json databases = Json::object();
  // The check above accepts the same name twice; here the second record overwrites the first, and
  // the entry keeps its first position.
  for (const auto& profile : profiles) databases[profile.name] = database_entry(profile);
  return {{"databases", std::move(databases)}, {"default", default_alias}, {"limits", limits()}};
}

// With the default strict handler dump throws on text that is not valid UTF-8. write renders
// before it starts replacing the file, so such a failure leaves the old file in place.
std::string render(const Json& document) { return document.dump(2, ' ', false); }

void write(const fs::path& file, const Json& document) {
  fs::create_directories(file.parent_path());
  write_file_atomically(file, render(document), {.access = FileAccess::owner_only});
}

std::optional<Json> read_previous(const fs::path& file) {
  std::optional<std::string> bytes;
  try {
    bytes = read_file_bytes(file);
  } catch (const fs::filesystem_error&) {
    return std::nullopt;
  }
  // Only read to report what a rewrite changes: a file nested too deep to
  // copy or print safely is reported on like one that is no JSON at all.
  if (!bytes || !json_nesting_within(without_bom(*bytes))) return std::nullopt;
  // With exceptions off, malformed text gives a discarded value, which is not an object either;
  // broken JSON and a valid `[]` therefore leave through the same return.
  Json parsed = Json::parse(without_bom(*bytes), nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

std::vector<std::string> aliases(const Json& document) {
  std::vector<std::string> names;
  const auto databases = document.find("databases");
  if (databases == document.end() || !databases->is_object()) return names;
  for (const auto& [alias, entry] : databases->items()) names.push_back(alias);
  // compare runs a binary search over this list, so the order is required and not just cosmetic.
  std::sort(names.begin(), names.end());
  return names;
}

Change compare(const std::optional<Json>& previous, const Json& current) {
  Change change;
  // An empty Change with a null default makes warnings silent about removals and moves, as fits a
  // first run.
  if (!previous) return change;
  const auto now = aliases(current);
  // Looks in one direction only: from {a, b} to {b, c} this reports a as removed and says nothing
  // of the added c.
  for (const auto& alias : aliases(*previous))
    if (!std::binary_search(now.begin(), now.end(), alias)) change.removed.push_back(alias);
  const auto old_default = previous->find("default");
  if (old_default != previous->end()) change.previous_default = *old_default;
  return change;
}

std::vector<std::string> warnings(const Change& change, const std::string& new_default, bool default_is_test_copy) {
  std::vector<std::string> found;
  if (!change.removed.empty())
    found.push_back("databases dropped from the config: " + quoted_list(change.removed) +
                    " — they had no credential profile in this run; recreate one with set_profile if rowline should "
                    "still reach them");
  // Compared as JSON values, so an old default of the number 5 differs from the string "5" and is
  // printed through dump. A null means no earlier default and gives no warning.
  if (!change.previous_default.is_null() && change.previous_default != Json(new_default)) {
    const std::string previous = change.previous_default.is_string() ? change.previous_default.get<std::string>()
                                                                      : change.previous_default.dump();
    found.push_back("default moved: " + previous + " -> " + new_default);
  }
  if (!default_is_test_copy)
    found.push_back("default database '" + new_default +
                    "' is not a registered test copy (no test_copy_of stamp) — every query that names no database "
                    "goes there. Pass default= to choose another one.");
  return found;
}

}  // namespace tavrin::stack::rowline_config
