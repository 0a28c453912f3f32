// The release manifest (`manifest.json` on a release host): the catalogue of
// prebuilt artifacts — the program per platform, a portable Python per
// platform, a wheelhouse per platform, embedding-model archives — each with
// the SHA-256 digest its download is checked against. Read from a web
// address or a local path; references in it resolve against the place it was
// read from.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors.h"

namespace tavrin::install {

// A manifest that cannot be read as one: missing, not JSON, of another
// schema, or without the entry asked for. Network failures are not this.
TAVRIN_ERROR_KIND(ManifestError);

// The platform tag of the running executable: win-amd64, win-x86, linux-x64, ...
std::string current_platform();

// Whether the text is a web address (http:// or https://).
bool is_web_address(std::string_view text);

// The reference resolved against a web base the standard way (RFC 3986,
// section 5.2): "python/x.tar.gz" against "https://h/bin/" is
// "https://h/bin/python/x.tar.gz", "../m" against it "https://h/m".
std::string resolve_web_reference(std::string_view base, std::string_view reference);

// Fetches a web address's body as text; the manifest reader's one way out.
using TextFetch = std::function<std::string(const std::string& url)>;

struct Manifest {
  // The directory the manifest was read from: a web address ending in "/",
  // or a local directory's path as UTF-8.
  std::string base;
  nlohmann::ordered_json doc;

  // A web address or an absolute path as it is; anything else relative to `base`.
  std::string resolve(std::string_view reference) const;

  // The artifact entries, each with `resolved` added. ManifestError when the
  // section or the key is missing, or the entry has no url.
  nlohmann::ordered_json tavrin(const std::string& platform = current_platform()) const;
  nlohmann::ordered_json python(const std::string& platform = current_platform()) const;
  nlohmann::ordered_json model(const std::string& key) const;

  // The resolved wheelhouse reference of the platform; nothing when the
  // section or the platform is missing or empty.
  std::optional<std::string> wheelhouse_url(const std::string& platform = current_platform()) const;

  nlohmann::ordered_json profile(const std::string& name) const;
  std::vector<std::string> profile_models(const std::string& name) const;
};

// Reads the manifest from a web address or a local path, of the manifest
// itself or of the release host's root (bin/manifest.json under it).
// `fetch` gets web addresses (the default is the program's web client).
Manifest load_manifest(std::string_view source, const TextFetch& fetch = {});

// Why an artifact entry without a digest is not installed: "manifest
// <section>/<key> has no sha256: refusing to install <resolved> unverified"
// (credentials in the address masked).
std::string unverified_entry(std::string_view section, std::string_view key, std::string_view resolved);

}  // namespace tavrin::install
