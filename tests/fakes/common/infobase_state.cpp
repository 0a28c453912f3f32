/*
 * Builds, completes and converts the JSON state of an infobase, and packs it into .dt and .cf
 * files. Sources pass between their byte map and JSON through sources_to_json and
 * sources_from_json, which choose between plain text and Base64 for each file. Readers check the
 * format marker first and return nothing on a mismatch. States read from a .dt go through
 * complete_infobase, so later code finds the top-level keys in place.
 */
#include "common/infobase_state.h"

#include "common/encoding.h"
#include "common/files.h"
#include "common/text.h"

namespace fake {

namespace {

constexpr const char* kEmptyConfiguration =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<MetaDataObject xmlns=\"http://v8.1c.ru/8.3/MDClasses\" version=\"2.17\">\r\n"
    "\t<Configuration uuid=\"00000000-0000-0000-0000-000000000000\">\r\n"
    "\t\t<Properties>\r\n"
    "\t\t\t<Name>Конфигурация</Name>\r\n"
    "\t\t</Properties>\r\n"
    "\t</Configuration>\r\n"
    "</MetaDataObject>\r\n";

// Only a missing key is filled; a present value stays whatever its type, even null.
void ensure(Json& object, const char* key, Json value) {
  if (!object.contains(key)) object[key] = std::move(value);
}

}  // namespace

Json new_infobase() {
  Json state = Json::object();
  state["format"] = kInfobaseFormat;
  Sources sources{{"Configuration.xml", kEmptyConfiguration}};
  // The nested braces become a JSON object, because each inner pair starts with a string.
  state["config"] = {{"files", sources_to_json(sources)}, {"applied", true}};
  complete_infobase(state);
  return state;
}

// Parents are added before their children, since the nested calls need the object to exist.
// Running it again on a completed state changes nothing.
void complete_infobase(Json& state) {
  ensure(state, "format", kInfobaseFormat);
  ensure(state, "config", Json::object());
  ensure(state["config"], "files", Json::object());
  ensure(state["config"], "applied", true);
  ensure(state, "extensions", Json::object());
  for (auto& [name, extension] : state["extensions"].items()) {
    ensure(extension, "files", Json::object());
    // An extension without the flag counts as not yet applied, unlike the main configuration,
    // which defaults to true.
    ensure(extension, "applied", false);
  }
  ensure(state, "users", Json::array());
  ensure(state, "data", Json::object());
}

// Entries that are neither a string nor a Base64 object are left out, and anything but an object
// gives an empty map.
Sources sources_from_json(const Json& files) {
  Sources sources;
  if (!files.is_object()) return sources;
  for (const auto& [path, content] : files.items()) {
    if (content.is_string()) {
      sources[path] = content.get<std::string>();
    } else if (content.is_object() && content.contains("base64") && content["base64"].is_string()) {
      // Text that does not decode keeps its path, with empty content.
      sources[path] = base64_decode(content["base64"].get<std::string>()).value_or("");
    }
  }
  return sources;
}

Json sources_to_json(const Sources& sources) {
  Json files = Json::object();
  for (const auto& [path, bytes] : sources) {
    // JSON strings must be UTF-8, and json_text would replace other bytes, so those files go
    // through Base64 to come back unchanged.
    if (valid_utf8(bytes)) {
      files[path] = bytes;
    } else {
      files[path] = {{"base64", base64_encode(bytes)}};
    }
  }
  return files;
}

// Returns the key as the state spells it, so the caller can index with it whatever case the name
// was typed in.
std::optional<std::string> find_extension(const Json& state, const std::string& name) {
  if (!state.contains("extensions")) return std::nullopt;
  for (const auto& [key, value] : state["extensions"].items()) {
    if (iequals(key, name)) return key;
  }
  return std::nullopt;
}

// With no users listed, both name and password are ignored. Once there are users, a missing name
// is refused.
bool authenticate(const Json& state, const std::optional<std::string>& user, const std::string& password) {
  const Json users = state.value("users", Json::array());
  if (!users.is_array() || users.empty()) return true;
  if (!user) return false;
  for (const auto& entry : users) {
    if (!iequals(entry.value("name", ""), *user)) continue;
    // The first entry with a matching name decides; later duplicates are not tried.
    return entry.value("password", "") == password;
  }
  return false;
}

std::string dt_text(const Json& state) {
  Json dt = {{"format", kDtFormat}, {"infobase", state}};
  return json_text(dt);
}

std::optional<Json> read_dt(const std::filesystem::path& path) {
  auto dt = read_json(path);
  if (!dt || !dt->is_object() || dt->value("format", "") != kDtFormat) return std::nullopt;
  if (!dt->contains("infobase") || !(*dt)["infobase"].is_object()) return std::nullopt;
  Json state = (*dt)["infobase"];
  // A hand-written dump may leave keys out, so they are filled in before the state is handed on.
  complete_infobase(state);
  return state;
}

std::string cf_text(const CfFile& file) {
  Json cf = {{"format", kCfFormat}, {"kind", file.kind}, {"name", file.name}, {"files", sources_to_json(file.sources)}};
  return json_text(cf);
}

std::optional<CfFile> read_cf(const std::filesystem::path& path) {
  auto cf = read_json(path);
  if (!cf || !cf->is_object() || cf->value("format", "") != kCfFormat) return std::nullopt;
  CfFile file;
  // A file without a kind is taken as a configuration.
  file.kind = cf->value("kind", "configuration");
  file.name = cf->value("name", "");
  file.sources = sources_from_json(cf->value("files", Json::object()));
  return file;
}

}  // namespace fake
