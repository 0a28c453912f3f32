#include "install/model_store.h"

#include <random>
#include <system_error>

#include <fmt/format.h>

#include "core/fs_query.h"
#include "core/paths.h"
#include "core/url_credentials.h"
#include "install/archive.h"
#include "install/download.h"
#include "stack/server_source.h"

namespace tavrin::install {

namespace fs = std::filesystem;

fs::path staged_dir(const Layout& layout, std::string_view key) { return layout.models_dir() / path_from_utf8(key); }

bool is_staged(const Layout& layout, std::string_view key) {
  return exists_quietly(staged_dir(layout, key) / "config.json");
}

std::optional<std::string> resolve_for(const Layout& layout, std::string_view key) {
  if (!is_staged(layout, key)) return std::nullopt;
  std::error_code error;
  const fs::path absolute = fs::absolute(staged_dir(layout, key), error);
  return path_to_utf8(error ? staged_dir(layout, key) : absolute);
}

namespace {

using Json = nlohmann::ordered_json;

// A name of its own beside the models for one piece of a staging.
fs::path scratch_beside(const fs::path& models, std::string_view key, std::string_view what) {
  std::random_device random;
  return models / path_from_utf8(fmt::format(".{}.{}-{:08x}", key, what, random()));
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Puts the unpacked model at its place: the old one set aside first, put
// back when the new one cannot be moved in, and removed only after.
void swap_in(const fs::path& unpacked, const fs::path& place, const fs::path& models, std::string_view key) {
  std::optional<fs::path> old;
  if (exists_quietly(place)) {
    old = scratch_beside(models, key, "old");
    fs::rename(place, *old);
  }
  try {
    fs::rename(unpacked, place);
  } catch (...) {
    if (old) fs::rename(*old, place);
    throw;
  }
  if (old) remove_quietly(*old);
}

}  // namespace

Json stage(const Layout& layout, std::string_view key, std::string_view source, const std::optional<std::string>& sha256,
           bool force) {
  const std::string model(key);
  if (!stack::is_plain_server_name(key))
    return {{"model", model}, {"status", "error"},
            {"error", fmt::format("'{}' is not a model name: use letters, digits, '-', '_' and '.'", model)}};
  const fs::path place = staged_dir(layout, key);
  if (is_staged(layout, key) && !force)
    return {{"model", model}, {"status", "ok"}, {"path", path_to_utf8(place)}, {"detail", "already staged"}};

  const fs::path models = layout.models_dir();
  fs::path archive;
  fs::path unpacked;
  try {
    fs::create_directories(models);
    archive = scratch_beside(models, key, "download");
    archive += path_from_utf8(suffix_for(source));
    unpacked = scratch_beside(models, key, "unpacking");
    download_verified(source, archive, sha256);
    extract(archive, unpacked);
    if (!exists_quietly(unpacked / path_from_utf8(key) / "config.json")) {
      remove_quietly(archive);
      remove_quietly(unpacked);
      return {{"model", model},
              {"status", "error"},
              {"error", fmt::format("unpacked {}, but no {}/config.json under {} — is the archive laid out as {}/...?",
                                    mask_url_credentials(source), model, path_to_utf8(models), model)}};
    }
    swap_in(unpacked / path_from_utf8(key), place, models, key);
  } catch (const std::exception& failure) {
    remove_quietly(archive);
    remove_quietly(unpacked);
    return {{"model", model}, {"status", "error"}, {"error", failure.what()}};
  }
  remove_quietly(archive);
  remove_quietly(unpacked);
  return {{"model", model}, {"status", "ok"}, {"path", path_to_utf8(place)}};
}

}  // namespace tavrin::install
