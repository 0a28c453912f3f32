#include "secrets/masking.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/file_stamp.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/utf8.h"
#include "proc/environment.h"
#include "secrets/key_backends.h"
#include "secrets/redact.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// A file's path and stamp as text; the path alone when the file cannot be examined.
std::string stamp_text(const fs::path& path) {
  const auto stamp = file_stamp(path);
  if (!stamp) return fmt::format("{}|-", path_to_utf8(path));
  return fmt::format("{}|{}|{}|{}|{}", path_to_utf8(path), stamp->volume, stamp->identity, stamp->size, stamp->modified);
}

std::vector<std::string> secret_env_values() {
  std::vector<std::string> values;
  for (auto& [name, value] : proc::environment_variables())
    if (is_secret_env_name(name)) values.push_back(std::move(value));
  std::sort(values.begin(), values.end());
  return values;
}

std::size_t character_count(std::string_view text) { return utf8::decode(text).size(); }

struct CachedValues {
  std::string key;
  std::vector<std::string> values;
};

// The one process-wide entry, replaced as a whole. A thread that read the
// previous entry masks with the previous values, which is harmless.
std::mutex cache_mutex;
std::shared_ptr<const CachedValues> cache;

std::shared_ptr<const CachedValues> cached() {
  std::lock_guard lock(cache_mutex);
  return cache;
}

void remember(std::shared_ptr<const CachedValues> entry) {
  std::lock_guard lock(cache_mutex);
  cache = std::move(entry);
}

void add_store_values(const SecretStore& store, std::vector<std::string>& values) {
  try {
    const auto profiles = store.profiles();
    for (const auto& [name, record] : profiles.items()) {
      if (!record.is_object()) continue;
      for (const auto& [field, value] : record.items())
        if (is_secret_name(field) && value.is_string()) values.push_back(value.get<std::string>());
    }
    // Reading the profiles fetched the key, when there is a store at all.
    if (auto key = store.loaded_key()) values.push_back(std::move(*key));
  } catch (const std::exception&) {
    // A store that cannot be opened contributes nothing; masking goes on with
    // the other values and says nothing, as the store's own callers report it.
  }
}

// A stretch of the text, as offsets into it, or a mask already written there,
// so that a later (shorter) value is never found inside a mask. Offsets, not
// copies: a long answer full of one secret would otherwise be copied whole
// once per stored value.
struct Segment {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool masked = false;
};

bool replace_in(std::string_view text, std::vector<Segment>& segments, const std::string& value) {
  bool found = false;
  std::vector<Segment> result;
  result.reserve(segments.size());
  for (const auto& segment : segments) {
    if (segment.masked) {
      result.push_back(segment);
      continue;
    }
    const std::string_view plain = text.substr(segment.begin, segment.end - segment.begin);
    std::size_t start = 0;
    for (auto at = plain.find(value); at != std::string_view::npos; at = plain.find(value, start)) {
      found = true;
      if (at > start) result.push_back({segment.begin + start, segment.begin + at, false});
      result.push_back({segment.begin + at, segment.begin + at + value.size(), true});
      start = at + value.size();
    }
    if (start < plain.size()) result.push_back({segment.begin + start, segment.end, false});
  }
  segments = std::move(result);
  return found;
}

}  // namespace

bool is_secret_env_name(std::string_view name) {
  if (name == KEY_ENV || name == HTTP_TOKEN_ENV) return true;
  return name.starts_with("TV_") && name.ends_with("_PASS");
}

std::optional<std::string> connector_token(const fs::path& config) {
  std::ifstream in(config, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const auto document = nlohmann::json::parse(without_bom(text), nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto token = document.find("token");
  if (token == document.end() || !token->is_string()) return std::nullopt;
  return token->get<std::string>();
}

std::optional<std::string> http_token(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const std::string_view token = trim(text);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

std::shared_ptr<const std::vector<std::string>> collect_shared(const Layout& layout, const SecretStore& store) {
  std::vector<std::string> values = secret_env_values();
  std::string key = fmt::format("{}\n{}\n{}\n{}", stamp_text(layout.connector_config()),
                                stamp_text(layout.http_token()), stamp_text(store.path()), store.writes());
  for (const auto& value : values) key += '\0' + value;

  if (auto entry = cached(); entry && entry->key == key)
    return std::shared_ptr<const std::vector<std::string>>(entry, &entry->values);

  if (auto token = connector_token(layout.connector_config())) values.push_back(std::move(*token));
  if (auto token = http_token(layout.http_token())) values.push_back(std::move(*token));
  add_store_values(store, values);

  std::erase_if(values, [](const std::string& value) { return character_count(value) < MIN_LENGTH; });
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::stable_sort(values.begin(), values.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });

  auto entry = std::make_shared<const CachedValues>(CachedValues{std::move(key), std::move(values)});
  remember(entry);
  return std::shared_ptr<const std::vector<std::string>>(entry, &entry->values);
}

std::vector<std::string> collect(const Layout& layout, const SecretStore& store) {
  return *collect_shared(layout, store);
}

Scrubbed scrub(std::string_view text, const std::vector<std::string>& values) {
  if (text.empty()) return {std::string(text), 0};
  std::vector<Segment> segments{{0, text.size(), false}};
  std::size_t found = 0;
  for (const auto& value : values)
    if (!value.empty() && replace_in(text, segments, value)) ++found;
  if (found == 0) return {std::string(text), 0};
  std::string masked;
  masked.reserve(text.size());
  for (const auto& segment : segments)
    if (segment.masked)
      masked += MASK;
    else
      masked += text.substr(segment.begin, segment.end - segment.begin);
  return {std::move(masked), found};
}

Scrubbed scrub_text(const Layout& layout, const SecretStore& store, std::string_view text) {
  try {
    return scrub(text, collect(layout, store));
  } catch (const std::exception&) {
    return {std::string(text), 0};
  }
}

}  // namespace tavrin
