#pragma once
// The state of one fake infobase: what `1Cv8.1CD` holds for 1cv8 (file and
// server bases alike), what a database file of the fake DBMS holds for
// ibcmd, and what a .dt dump carries. Plain JSON so that tests can read and
// write it directly; the README documents the keys.

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace fake {

using Json = nlohmann::json;

// Source files of a configuration or extension: relative '/'-separated path -> bytes.
using Sources = std::map<std::string, std::string>;

inline constexpr const char* kInfobaseFormat = "fake-1cv8-infobase";
inline constexpr const char* kDtFormat = "fake-1cv8-dt";
inline constexpr const char* kCfFormat = "fake-1cv8-cf";

// A new, empty infobase: a configuration of one Configuration.xml, no extensions, no users.
Json new_infobase();
// Adds the keys a hand-written state may leave out, so every reader can rely on them.
void complete_infobase(Json& state);

// A file's bytes are a JSON string when they are UTF-8, else {"base64": "..."}.
Sources sources_from_json(const Json& files);
Json sources_to_json(const Sources& sources);

// The key of an extension in state["extensions"], matched without letter case; absent when none.
std::optional<std::string> find_extension(const Json& state, const std::string& name);

// Whether a user may sign in: any name when the base has no users, else a
// listed name (letter case ignored) with its exact password.
bool authenticate(const Json& state, const std::optional<std::string>& user, const std::string& password);

// A .dt file carries a whole state; absent when the file is missing or not one.
std::string dt_text(const Json& state);
std::optional<Json> read_dt(const std::filesystem::path& path);

// A .cf/.cfe file carries one configuration's or extension's sources.
struct CfFile {
  std::string kind;  // "configuration" or "extension"
  std::string name;
  Sources sources;
};
std::string cf_text(const CfFile& file);
std::optional<CfFile> read_cf(const std::filesystem::path& path);

}  // namespace fake
