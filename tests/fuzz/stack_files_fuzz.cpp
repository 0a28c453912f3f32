// Fuzzes the files of a stack that other programs and the operator edit, each
// read the way the program reads it: the metadata server's onec.configs.yaml
// (its three forms of `configs`), the connector's connector.config.json, a
// server's .env, the release manifest with its install profiles, and the
// start records and pid files of the stack's servers. Where the program also
// writes the file, what it writes is read back.
//
// What must hold: a reader gives a value or its own error, nothing else;
// after a registration in onec.configs.yaml the name reads back with its
// path and every other key is as it was; the connector file saved reads back
// equal, a registered server reads back, and its redacted view never shows
// the token; a .env key written reads back with its value, the other keys
// unchanged, or the write is refused; every value a reader gives can be
// copied and printed (however deep the file nested it).
//
// Input: the file, then after \x1f a name, then after \x1f a value.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/paths.h"
#include "fuzz_support.h"
#include "install/manifest.h"
#include "sources/onec_configs.h"
#include "stack/connector_config.h"
#include "stack/env_file.h"
#include "stack/service_record.h"

namespace {

using namespace tavrin;
using fuzz::broken;
using Json = nlohmann::ordered_json;

// What a caller does with a value it read: keeps a copy, prints it.
void use(const Json& value) {
  const Json copy = value;
  (void)copy.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void onec_configs(const fuzz::Scratch& scratch, std::string_view document, const std::string& slug,
                  const std::string& path, std::string_view input) {
  const auto file = scratch.file("onec/onec.configs.yaml", document);
  Json before;
  try {
    before = sources::load_onec_configs(file);
    use(before);
    use(sources::list_onec_configs(file));
    (void)sources::registered_path(file, slug);
  } catch (const sources::OnecConfigsError&) {
    return;
  }
  if (slug.empty() || path.empty()) return;
  // Names and paths arrive as JSON texts, so as UTF-8; the writer refuses others.
  if (!fuzz::valid_utf8(slug) || !fuzz::valid_utf8(path)) {
    try {
      sources::upsert_onec_config(file, slug, path);
      broken("a registration of a name or path that is not UTF-8", input);
    } catch (const sources::OnecConfigsError&) {
    }
    return;
  }
  try {
    const auto registration = sources::upsert_onec_config(file, slug, path);
    if (sources::registered_path(file, slug) != path) broken("a registration that does not read back", input);
    const Json after = sources::load_onec_configs(file);
    for (const auto& [key, value] : before.items())
      if (key != "configs" && (!after.contains(key) || after[key] != value)) broken("a key other than configs changed", input);
  } catch (const sources::OnecConfigsError&) {
    broken("a file that loaded could not be registered in", input);
  }
}

void connector(const fuzz::Scratch& scratch, std::string_view document, const std::string& name,
               const std::string& address, std::string_view input) {
  const auto file = scratch.file("etc/connector.config.json", document);
  Json config;
  try {
    config = stack::connector_config::load(file);
  } catch (const ValueError& error) {
    if (std::string_view(error.what()).empty()) broken("a refusal without a message", input);
    return;
  }
  use(config);
  const auto copy = scratch.root() / "etc" / "connector.copy.json";
  stack::connector_config::save(copy, config);
  if (stack::connector_config::load(copy) != config) broken("a saved connector file reads back differently", input);

  const Json shown = stack::connector_config::redacted(file);
  use(shown);
  if (config.contains("token") && config["token"].is_string()) {
    const std::string& token = config["token"].get_ref<const std::string&>();
    Json without = config;
    without.erase("token");
    const std::string rest = without.dump(-1, ' ', false, Json::error_handler_t::replace);
    const std::string view = shown.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (token.size() >= 8 && rest.find(token) == std::string::npos && view.find(token) != std::string::npos)
      broken("the redacted view shows the token", input);
  }

  if (name.empty()) return;
  try {
    stack::connector_config::upsert_server(file, name, address);
  } catch (const ValueError&) {
    if (fuzz::valid_utf8(name) && fuzz::valid_utf8(address)) broken("a UTF-8 registration refused", input);
    return;
  }
  const Json after = stack::connector_config::load(file);
  if (after["servers"][name] != address) broken("a registered server reads back differently", input);
  for (const auto& [key, value] : config.items())
    if (key != "servers" && after[key] != value) broken("a key other than servers changed", input);
}

void env(const fuzz::Scratch& scratch, std::string_view document, const std::string& key, const std::string& value,
         std::string_view input) {
  const auto file = scratch.file("servers/onec/.env", document);
  const auto before = stack::env_file::read(file);
  try {
    stack::env_file::upsert(file, key, value);
  } catch (const ValueError&) {
    return;
  }
  const auto after = stack::env_file::read(file);
  const auto found = after.find(key);
  if (found == after.end() || found->second != value) broken("a .env value that does not read back", input);
  for (const auto& [other, was] : before)
    if (other != key && (!after.contains(other) || after.at(other) != was)) broken("another .env key changed", input);
}

void manifest(const fuzz::Scratch& scratch, std::string_view document, const std::string& key, std::string_view input) {
  const auto file = scratch.file("release/bin/manifest.json", document);
  install::Manifest loaded;
  try {
    // A local manifest: nothing is fetched.
    loaded = install::load_manifest(path_to_utf8(file), [](const std::string&) -> std::string {
      throw install::ManifestError("no fetching while fuzzing");
    });
  } catch (const install::ManifestError&) {
    return;
  }
  use(loaded.doc);
  const auto each = [&](const auto& read) {
    try {
      read();
    } catch (const install::ManifestError& error) {
      if (std::string_view(error.what()).empty()) broken("a manifest refusal without a message", input);
    }
  };
  each([&] { use(loaded.tavrin("linux-x64")); });
  each([&] { use(loaded.python("win-amd64")); });
  each([&] { use(loaded.model(key)); });
  each([&] { (void)loaded.wheelhouse_url(key); });
  each([&] { use(loaded.profile(key)); });
  each([&] { (void)loaded.profile_models(key); });
  (void)loaded.resolve(key);
  (void)install::resolve_web_reference("https://releases.example/bin/", key);
}

void service_records(const fuzz::Scratch& scratch, std::string_view document) {
  const auto etc = scratch.root() / "etc";
  std::filesystem::create_directories(etc);
  for (const auto& file : {stack::service::pid_file(etc, "onec"), stack::service::record_file(etc, "onec")})
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(document.data(), static_cast<std::streamsize>(document.size()));
  const auto pid = stack::service::read_pid(etc, "onec");
  // Callers read single fields of a start record; none copies it whole.
  for (const auto& record : {stack::service::read_start_record(etc, "onec"),
                             stack::service::read_start_record(etc, "onec", pid.value_or(1))}) {
    if (!record.is_object()) broken("a start record that is no mapping", document);
    (void)record.value("log_offset", 0LL);
    (void)record.contains("started_at");
  }
  (void)stack::service::parse_iso(document.substr(0, 64));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Scratch scratch("stack_files");
  const std::string input = fuzz::amplified(fuzz::as_text(data, size));
  std::string_view rest = input;
  const std::string_view document = fuzz::next_field(rest);
  const std::string name(fuzz::next_field(rest));
  const std::string value(fuzz::next_field(rest));

  onec_configs(scratch, document, name, value, input);
  connector(scratch, document, name, value, input);
  env(scratch, document, name, value, input);
  manifest(scratch, document, name, input);
  service_records(scratch, document);
  return 0;
}
