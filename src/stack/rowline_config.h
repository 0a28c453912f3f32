// The content of etc/rowline.config.json, the live-db server's one
// configuration file: one database per credential profile, the database a
// query that names none goes to, and fixed limits. It never holds a login or
// a password: each entry carries ${TV_<SLUG>_USER} / ${TV_<SLUG>_PASS}
// placeholders that rowline expands from its own environment, filled when it
// is started or on its request (secrets_env.h). Still, the file says which
// variables carry which database's credentials, so it is written owner-only.
// Which profiles to take, and the answer about the change, are the configure
// tool's; this unit builds, compares and writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::stack::rowline_config {

using Json = nlohmann::ordered_json;

// A credential profile as stored (kind, file, srvr, ref, test_copy_of, ...),
// under its name exactly as stored.
struct Profile {
  std::string name;
  Json record;
};

// {max_rows 100, max_query_chars 50000, call_timeout_sec 170, connect_timeout_sec 120}.
Json limits();

// "${" + name + "}": how rowline's file refers to a variable of its environment.
std::string placeholder(std::string_view variable);

// The entry of one profile: a "file" profile gives type, file, user,
// password; any other kind (or none) type "server", srvr, ref, readonly true,
// user, password. Missing texts are empty; user and password are always
// placeholders.
Json database_entry(const Profile& profile);

// TV_<SLUG>_USER and TV_<SLUG>_PASS of the profile.
std::pair<std::string, std::string> variables(const std::string& profile);

// The database a query that names none goes to, and why that one.
struct DefaultChoice {
  std::string alias;
  std::string reason;
};

// First rule that applies: the given alias ("given as default="); the first
// profile stamped test_copy_of ("registered test copy (test_copy_of)"); the
// first profile ("first profile in the list (no test copy among them)").
// `profiles` is not empty.
DefaultChoice choose_default(const std::vector<Profile>& profiles, const std::optional<std::string>& given);

// Whether the stored record carries a non-empty test_copy_of stamp.
bool is_test_copy(const Json& record);

// The whole document: databases (in the order of `profiles`), default, limits.
Json document(const std::vector<Profile>& profiles, const std::string& default_alias);

// The file's text: two-space indent, non-ASCII as it is, no final line break.
std::string render(const Json& document);

// Creates the directory and replaces the file atomically, owner-only where
// the system allows. Throws std::filesystem::filesystem_error.
void write(const std::filesystem::path& file, const Json& document);

// The previous document: nothing when the file is missing, unreadable, not
// JSON or not an object (a leading byte-order mark is allowed).
std::optional<Json> read_previous(const std::filesystem::path& file);

// What a regeneration changed against the previous document.
struct Change {
  std::vector<std::string> removed;  // previous aliases no longer present, sorted
  Json previous_default = nullptr;   // null when there was none
};
Change compare(const std::optional<Json>& previous, const Json& current);

// The warnings of a regeneration, in order, each only when it applies:
// aliases dropped, the default moved, a default that is no test copy.
std::vector<std::string> warnings(const Change& change, const std::string& new_default, bool default_is_test_copy);

// The sorted aliases of a document's databases.
std::vector<std::string> aliases(const Json& document);

}  // namespace tavrin::stack::rowline_config
