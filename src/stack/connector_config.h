// The connector's configuration file `etc/connector.config.json`: the relay it
// dials, its token, and the relay names it forwards to local addresses. Every
// operation reads the whole file, changes it and writes it back whole; the
// token never leaves through `redacted`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::stack::connector_config {

// The file's object, keys in file order, with a `servers` mapping always
// present. A missing file reads as {"servers": {}}, and a `servers` that is
// missing, null or not an object reads as empty. Invalid JSON, and a top
// level that is not an object, throw ValueError naming the file (never the
// parser's text, which quotes what it read: possibly the token).
nlohmann::ordered_json load(const std::filesystem::path& file);

// Writes the object (parent directories created): UTF-8 without a mark, two-space
// indent, non-ASCII as it is, no final line end. A text in it that is not
// UTF-8 throws ValueError, and nothing is written.
void save(const std::filesystem::path& file, const nlohmann::ordered_json& config);

// Registers the relay name at the address and records the project slug when
// given. Gives {action: "added" | "updated", name, address}.
nlohmann::ordered_json upsert_server(const std::filesystem::path& file, const std::string& relay_name,
                                     const std::string& address, const std::string& project = "");

// Removes the other registrations of one server: names other than `keep`
// that equal the local name or end in "-<local name>", as left behind when a
// stack gains or changes its project. Writes only when something went; gives
// the removed names in file order.
std::vector<std::string> drop_aliases(const std::filesystem::path& file, const std::string& local_name,
                                      const std::string& keep);

// Deletes one registration; false (and nothing written) when it was not there.
bool remove_server(const std::filesystem::path& file, const std::string& relay_name);

// Sets the relay URL and the token, each only when given and not empty, and
// always writes the file.
void set_relay(const std::filesystem::path& file, const std::optional<std::string>& relay_url,
               const std::optional<std::string>& token);

// What may be shown: relay_url, servers, and token "***set***" when one is
// stored; credentials inside the relay URL or a server's address masked.
nlohmann::ordered_json redacted(const std::filesystem::path& file);

}  // namespace tavrin::stack::connector_config
