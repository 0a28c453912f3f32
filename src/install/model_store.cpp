#include "install/model_store.h"

#include <system_error>

#include "core/fs_query.h"
#include "core/paths.h"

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

}  // namespace tavrin::install
