// Where an installation takes what it does not find on the host, resolved
// once per run: the release manifest, the wheelhouse pip installs from, the
// portable Python of this platform, and the models the profile's servers
// open. The updater resolves the same way.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "install/install_profiles.h"
#include "install/manifest.h"

namespace tavrin::install {

struct ModelNeed {
  std::string key;
  std::string for_server;
  // The manifest's entry with `resolved`; nothing when the release host ships none.
  std::optional<nlohmann::ordered_json> entry{};
};

struct InstallContext {
  std::string platform;
  std::optional<Manifest> manifest{};
  std::string deps_from;  // "bundle-wheelhouse", "host-wheelhouse" or "pypi"
  std::optional<std::string> find_links{};
  std::optional<nlohmann::ordered_json> python{};
  std::vector<ModelNeed> models{};
};

// Loads the manifest when `base_url` is given (its failures reach the
// caller). The wheelhouse: <bundle>/wheels/<platform>, then
// <bundle>/wheels/<platform>-cp311, then the manifest's; else the package
// index. The models: each component's embedding model (onec's only with
// `rag`), looked up in the manifest.
InstallContext resolve_context(const std::optional<std::filesystem::path>& bundle_dir,
                               const std::optional<std::string>& base_url, const Profile* profile,
                               const TextFetch& fetch = {});

// The interpreter version a versioned wheelhouse is built for: the first
// "cp", one digit and more digits in it ("cp311" gives "3.11"); nothing for
// an unversioned one.
std::optional<std::string> wheelhouse_python(std::string_view find_links);

}  // namespace tavrin::install
