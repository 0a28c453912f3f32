/*
 * Puts embedding models under the models directory and tells whether one is there. A model counts
 * as staged once its config.json exists, and both the path lookup and the early return of staging
 * rest on that one marker. Staging downloads, verifies, unpacks, checks for the marker and then
 * swaps, in that order, so the place of a model changes only in the last step.
 */
#include "install/model_store.h"

#include <system_error>

#include <fmt/format.h>

#include "core/fs_query.h"
#include "core/paths.h"
#include "core/url_credentials.h"
#include "install/archive.h"
#include "install/download.h"
#include "install/scratch.h"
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
  // When the absolute path cannot be worked out, the path is given as the layout has it.
  const fs::path absolute = fs::absolute(staged_dir(layout, key), error);
  return path_to_utf8(error ? staged_dir(layout, key) : absolute);
}

using Json = nlohmann::ordered_json;

Json stage(const Layout& layout, std::string_view key, std::string_view source, const std::optional<std::string>& sha256,
           bool force) {
  const std::string model(key);
  // The key becomes a directory name and part of the scratch names, so it is checked before any
  // path is built from it.
  if (!stack::is_plain_server_name(key))
    return {{"model", model}, {"status", "error"},
            {"error", fmt::format("'{}' is not a model name: use letters, digits, '-', '_' and '.'", model)}};
  const fs::path place = staged_dir(layout, key);
  if (is_staged(layout, key) && !force)
    return {{"model", model}, {"status", "ok"}, {"path", path_to_utf8(place)}, {"detail", "already staged"}};

  const fs::path models = layout.models_dir();
  // The download and the unpacked tree go whatever happens; the model moves
  // out of the unpacked tree to its place only once its marker is there.
  ScratchCleanup scratch;
  try {
    fs::create_directories(models);
    const fs::path archive = scratch.add(scratch_path(models, model + ".download", suffix_for(source)));
    // Both scratch paths lie in the models directory itself, which keeps the final rename from
    // crossing to another filesystem, where it would fail.
    const fs::path unpacked = scratch.add(scratch_path(models, model + ".unpacking"));
    download_verified(source, archive, sha256);
    extract(archive, unpacked);
    // For the key "abc" the archive must hold abc/config.json; one with config.json at its top
    // level ends here, with a model staged earlier still in place.
    if (!exists_quietly(unpacked / path_from_utf8(key) / "config.json")) {
      return {{"model", model},
              {"status", "error"},
              {"error", fmt::format("unpacked {}, but no {}/config.json under {} — is the archive laid out as {}/...?",
                                    mask_url_credentials(source), model, path_to_utf8(models), model)}};
    }
    // Only the inner directory moves; the emptied outer one is left for the scratch cleanup.
    swap_into_place(unpacked / path_from_utf8(key), place);
  } catch (const std::exception& failure) {
    return {{"model", model}, {"status", "error"}, {"error", failure.what()}};
  }
  return {{"model", model}, {"status", "ok"}, {"path", path_to_utf8(place)}};
}

}  // namespace tavrin::install
