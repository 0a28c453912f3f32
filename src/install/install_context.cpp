/*
 * Gathers the sources of one installation into a single context. The platform and the manifest
 * come first because the later steps look things up in them: the wheelhouse if no bundle directory
 * matched, then the portable Python, then the models. Without a manifest, the Python and the
 * models stay empty.
 */
#include "install/install_context.h"

#include <cctype>

#include "core/fs_query.h"
#include "core/paths.h"
#include "stack/registry.h"

namespace tavrin::install {
namespace {

namespace fs = std::filesystem;

// The cast matters: isdigit is undefined for a negative char, which a non-ASCII byte can be.
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

InstallContext resolve_context(const std::optional<fs::path>& bundle_dir, const std::optional<std::string>& base_url,
                               const Profile* profile, const TextFetch& fetch) {
  InstallContext context;
  context.platform = current_platform();
  if (base_url && !base_url->empty()) context.manifest = load_manifest(*base_url, fetch);

  context.deps_from = "pypi";
  if (bundle_dir) {
    for (const auto& candidate : {*bundle_dir / "wheels" / path_from_utf8(context.platform),
                                  *bundle_dir / "wheels" / path_from_utf8(context.platform + "-cp311")})
      if (is_directory_quietly(candidate)) {
        context.deps_from = "bundle-wheelhouse";
        context.find_links = path_to_utf8(candidate);
        break;
      }
  }
  // find_links is still unset here only if no bundle directory was found, so a bundle wins over
  // the manifest's wheelhouse.
  if (!context.find_links && context.manifest) {
    if (auto wheelhouse = context.manifest->wheelhouse_url(context.platform)) {
      context.deps_from = "host-wheelhouse";
      context.find_links = std::move(*wheelhouse);
    }
  }

  if (context.manifest) {
    try {
      context.python = context.manifest->python(context.platform);
    } catch (const ManifestError&) {
      // No portable Python for this platform: the host's interpreter builds the environments.
    }
  }

  if (profile && context.manifest) {
    for (const auto& server : profile->components()) {
      const auto* entry = stack::get(server);
      // A component that is not in the registry, or has no embedding model there, adds no need.
      if (!entry || entry->embedding_model.empty()) continue;
      if (server == "onec" && !profile->rag) continue;
      ModelNeed need{entry->embedding_model, server};
      try {
        need.entry = context.manifest->model(entry->embedding_model);
      } catch (const ManifestError&) {
        // Missing on the release host: the server falls back to its own download.
      }
      // Added even when the lookup failed, with an empty entry, so the caller still learns which
      // server wants the model.
      context.models.push_back(std::move(need));
    }
  }
  return context;
}

// For "cp311" the digits run is "311", split after its first digit into "3" and "11", giving
// "3.11". At least two digits are required, so "cp3" is passed over and the search resumes one
// character further on.
std::optional<std::string> wheelhouse_python(std::string_view find_links) {
  for (auto at = find_links.find("cp"); at != std::string_view::npos; at = find_links.find("cp", at + 1)) {
    std::size_t end = at + 2;
    while (end < find_links.size() && is_digit(find_links[end])) ++end;
    if (end - (at + 2) >= 2) {
      const auto digits = find_links.substr(at + 2, end - at - 2);
      return std::string(digits.substr(0, 1)) + "." + std::string(digits.substr(1));
    }
  }
  return std::nullopt;
}

}  // namespace tavrin::install
