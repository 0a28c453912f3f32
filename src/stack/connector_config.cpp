#include "stack/connector_config.h"

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/json_depth.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/url_credentials.h"

namespace tavrin::stack::connector_config {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kTokenShown = "***set***";

bool has_text(const Json& config, const char* key) {
  const auto found = config.find(key);
  return found != config.end() && !found->is_null() && !(found->is_string() && found->get_ref<const std::string&>().empty());
}

}  // namespace

Json load(const std::filesystem::path& file) {
  const auto bytes = read_file_bytes(file);
  if (!bytes) return Json{{"servers", Json::object()}};

  const std::string_view text = without_bom(*bytes);
  if (!json_nesting_within(text))
    throw ValueError(fmt::format("{} nests deeper than {} levels: fix or remove it", path_to_utf8(file), kMaxJsonNesting));
  Json config;
  try {
    config = Json::parse(text);
  } catch (const Json::parse_error& failure) {
    // The parser's own text quotes what it read last, which may be the token.
    throw ValueError(fmt::format("{} is not valid JSON (at byte {}): fix or remove it", path_to_utf8(file), failure.byte));
  } catch (const Json::out_of_range&) {
    // A number past what a double holds (1e400) is valid JSON the parser
    // still refuses.
    throw ValueError(fmt::format("{} holds a number too large to read: fix or remove it", path_to_utf8(file)));
  }
  if (!config.is_object())
    throw ValueError(fmt::format("{}: the connector configuration must be a JSON object", path_to_utf8(file)));
  // A `servers` that is null or not a mapping registers nothing; the relay
  // URL and token beside it still count.
  if (!config.contains("servers") || !config["servers"].is_object()) config["servers"] = Json::object();
  return config;
}

void save(const std::filesystem::path& file, const Json& config) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::string text;
  try {
    text = config.dump(2, ' ', false);
  } catch (const Json::type_error&) {
    // A name or address given that is not UTF-8: JSON cannot carry it as it is.
    throw ValueError(fmt::format("cannot write {}: a value is not valid UTF-8", path_to_utf8(file)));
  }
  // It holds the relay token.
  write_file_atomically(file, text, {.access = FileAccess::owner_only});
}

Json upsert_server(const std::filesystem::path& file, const std::string& relay_name, const std::string& address,
                   const std::string& project) {
  Json config = load(file);
  Json& servers = config["servers"];
  const bool known = servers.contains(relay_name);
  servers[relay_name] = address;
  if (!project.empty()) config["project"] = project;
  save(file, config);
  return Json{{"action", known ? "updated" : "added"}, {"name", relay_name}, {"address", address}};
}

std::vector<std::string> drop_aliases(const std::filesystem::path& file, const std::string& local_name,
                                      const std::string& keep) {
  Json config = load(file);
  Json& servers = config["servers"];
  const std::string suffix = "-" + local_name;

  std::vector<std::string> removed;
  for (const auto& [name, address] : servers.items()) {
    if (name == keep) continue;
    if (name == local_name || name.ends_with(suffix)) removed.push_back(name);
  }
  if (removed.empty()) return removed;

  for (const auto& name : removed) servers.erase(name);
  save(file, config);
  return removed;
}

bool remove_server(const std::filesystem::path& file, const std::string& relay_name) {
  Json config = load(file);
  if (config["servers"].erase(relay_name) == 0) return false;
  save(file, config);
  return true;
}

void set_relay(const std::filesystem::path& file, const std::optional<std::string>& relay_url,
               const std::optional<std::string>& token) {
  Json config = load(file);
  if (relay_url && !relay_url->empty()) config["relay_url"] = *relay_url;
  if (token && !token->empty()) config["token"] = *token;
  save(file, config);
}

Json redacted(const std::filesystem::path& file) {
  const Json config = load(file);
  Json view = Json::object();
  // Credentials written into an address are shown masked, as the audit log
  // keeps them.
  const Json& relay = config.contains("relay_url") ? config.at("relay_url") : Json("");
  view["relay_url"] = relay.is_string() ? Json(mask_url_credentials(relay.get<std::string>())) : relay;
  Json servers = Json::object();
  for (const auto& [name, address] : config.at("servers").items())
    servers[name] = address.is_string() ? Json(mask_url_credentials(address.get<std::string>())) : address;
  view["servers"] = std::move(servers);
  if (has_text(config, "token")) view["token"] = std::string(kTokenShown);
  return view;
}

}  // namespace tavrin::stack::connector_config
