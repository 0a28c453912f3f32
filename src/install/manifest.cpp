/*
 * Finds a release manifest on a web host or on disk, parses it, and answers lookups in it with
 * references turned into full addresses. load_manifest fills both the base and the document, and
 * the artifact lookups need the two together: section raises ManifestError for a gap, then resolve
 * places the url against the base. References against a web base are worked out on text split into
 * scheme, authority, path and query, while those against a local base use filesystem paths.
 * Lookups hand out copies, so a caller can alter an entry without changing the manifest.
 */
#include "install/manifest.h"

#include <fmt/format.h>

#include "core/fs_query.h"
#include "core/json_depth.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/self_exe.h"
#include "core/text.h"
#include "core/url_credentials.h"
#include "install/web.h"

namespace tavrin::install {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A web address split into the parts reference resolution works on.
struct WebAddress {
  std::string scheme;     // "https:"
  std::string authority;  // "//host:port", empty when none
  std::string path;
  std::string query;  // with its "?", empty when none
};

WebAddress split_web_address(std::string_view text) {
  WebAddress parts;
  if (const auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
  // A colon ends a scheme only when no "/" or "?" stands before it, so "a/b:c" stays a plain path.
  if (const auto colon = text.find(':'); colon != std::string_view::npos &&
                                         text.substr(0, colon).find_first_of("/?") == std::string_view::npos) {
    parts.scheme = std::string(text.substr(0, colon + 1));
    text.remove_prefix(colon + 1);
  }
  if (text.starts_with("//")) {
    const auto end = text.find_first_of("/?", 2);
    parts.authority = std::string(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end);
  }
  const auto question = text.find('?');
  parts.path = std::string(text.substr(0, question));
  if (question != std::string_view::npos) parts.query = std::string(text.substr(question));
  return parts;
}

// RFC 3986, section 5.2.4: "." and ".." segments folded.
std::string remove_dot_segments(std::string_view input) {
  // The output grows by whole segments, each with its leading "/", so a ".." is undone by cutting
  // at the last slash. "/bin/../m" moves "/bin" over, drops it again at "/../m", and ends as "/m".
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      // Two characters go, not three: the second slash begins the next segment.
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      // A closing "/.." leaves a "/", so the result still names a directory: "/a/b/.." becomes
      // "/a/".
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      const auto slash = output.rfind('/');
      // With no segment left to drop, a ".." at the root is lost: "/../m" gives "/m".
      output.erase(slash == std::string::npos ? 0 : slash);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      const auto next = input.find('/', input.starts_with('/') ? 1 : 0);
      output.append(input.substr(0, next));
      input = next == std::string_view::npos ? std::string_view{} : input.substr(next);
    }
  }
  return output;
}

std::string join(const WebAddress& parts) { return parts.scheme + parts.authority + parts.path + parts.query; }

// The quotes tell text from a number in an error message: a schema given as the string "1" is
// shown as '1'.
std::string literal(const Json& value) {
  if (value.is_string()) return "'" + value.get<std::string>() + "'";
  return value.dump();
}

// The result refers into `doc`, so it is valid only while that document lives unchanged.
const Json& section(const Json& doc, const std::string& name, const std::string& key) {
  const auto found = doc.find(name);
  if (found == doc.end() || !found->is_object() || !found->contains(key))
    throw ManifestError(fmt::format("manifest has no {}/'{}'", name, key));
  return (*found)[key];
}

std::string fetch_with_web_client(const std::string& url) { return web_get(url); }

}  // namespace

std::string current_platform() {
  constexpr bool wide = sizeof(void*) == 8;
  // The width is that of the build, not of the machine: a 32-bit build on 64-bit Windows reports
  // win-x86.
  if constexpr (kWindowsHost) return wide ? "win-amd64" : "win-x86";
  const std::string_view system = system_name();
  if (system == "linux") return "linux-x64";
  if (system == "darwin") return "macos-x64";
  return fmt::format("{}-{}", system, wide ? 64 : 32);
}

bool is_web_address(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

std::string resolve_web_reference(std::string_view base_text, std::string_view reference) {
  const WebAddress base = split_web_address(base_text);
  WebAddress ref = split_web_address(reference);
  // A reference with its own scheme takes nothing from the base.
  if (!ref.scheme.empty()) {
    ref.path = remove_dot_segments(ref.path);
    return join(ref);
  }
  WebAddress target{base.scheme, base.authority, {}, {}};
  if (!ref.authority.empty()) {
    target.authority = ref.authority;
    target.path = remove_dot_segments(ref.path);
    target.query = ref.query;
  } else if (ref.path.empty()) {
    target.path = base.path;
    // The base query survives only when the reference has none. A lone "?" counts as one, since
    // the split keeps the mark, and so replaces it.
    target.query = ref.query.empty() ? base.query : ref.query;
  } else {
    if (ref.path.starts_with('/')) {
      target.path = remove_dot_segments(ref.path);
    } else {
      // Merge: the base path up to its last "/", or "/" for an authority with no path.
      std::string merged;
      if (!base.authority.empty() && base.path.empty()) {
        merged = "/" + ref.path;
      } else {
        // The last segment of the base is dropped: "/bin/manifest.json" with "x.zip" merges to
        // "/bin/x.zip".
        const auto slash = base.path.rfind('/');
        merged = (slash == std::string::npos ? std::string() : base.path.substr(0, slash + 1)) + ref.path;
      }
      target.path = remove_dot_segments(merged);
    }
    target.query = ref.query;
  }
  return join(target);
}

std::string Manifest::resolve(std::string_view reference) const {
  // This test comes before the look at `base`, so an absolute path stays a local path even when
  // the manifest came from the web.
  if (is_web_address(reference) || path_from_utf8(reference).is_absolute()) return std::string(reference);
  if (is_web_address(base)) return resolve_web_reference(base, reference);
  // The folding of ".." is done on the text alone; the disk is not consulted and links are not
  // followed.
  return path_to_utf8((path_from_utf8(base) / path_from_utf8(reference)).lexically_normal());
}

namespace {

Json artifact(const Manifest& manifest, const std::string& name, const std::string& key) {
  // A copy, so that adding `resolved` below leaves the manifest's own entry as it was read.
  Json entry = section(manifest.doc, name, key);
  const auto url = entry.is_object() ? entry.find("url") : entry.end();
  if (url == entry.end() || !url->is_string() || url->get_ref<const std::string&>().empty())
    throw ManifestError(fmt::format("manifest {}/{} has no url", name, key));
  entry["resolved"] = manifest.resolve(url->get<std::string>());
  return entry;
}

}  // namespace

Json Manifest::tavrin(const std::string& platform) const { return artifact(*this, "tavrin", platform); }
Json Manifest::python(const std::string& platform) const { return artifact(*this, "python", platform); }
Json Manifest::model(const std::string& key) const { return artifact(*this, "models", key); }

// Unlike the artifact lookups, a gap here is an ordinary answer and not a ManifestError.
std::optional<std::string> Manifest::wheelhouse_url(const std::string& platform) const {
  const auto found = doc.find("wheelhouse");
  if (found == doc.end() || !found->is_object()) return std::nullopt;
  const auto entry = found->find(platform);
  if (entry == found->end() || !entry->is_string() || entry->get_ref<const std::string&>().empty()) return std::nullopt;
  return resolve(entry->get<std::string>());
}

Json Manifest::profile(const std::string& name) const {
  const auto found = doc.find("profiles");
  if (found == doc.end() || !found->is_object() || !found->contains(name))
    throw ManifestError(fmt::format("manifest has no profile '{}'", name));
  return (*found)[name];
}

// An unknown profile throws, from profile(); a known one without a `models` list gives an empty
// vector. Items that are not strings are passed over.
std::vector<std::string> Manifest::profile_models(const std::string& name) const {
  const Json entry = profile(name);
  std::vector<std::string> models;
  if (const auto list = entry.find("models"); entry.is_object() && list != entry.end() && list->is_array())
    for (const auto& key : *list)
      if (key.is_string()) models.push_back(key.get<std::string>());
  return models;
}

Manifest load_manifest(std::string_view source_text, const TextFetch& fetch) {
  const std::string source(source_text);
  Manifest manifest;
  std::string text;
  if (is_web_address(source)) {
    std::string address = source;
    if (source.ends_with(".json")) {
      manifest.base = source.substr(0, source.rfind('/') + 1);
    } else {
      const std::string root = source.ends_with('/') ? source : source + "/";
      address = resolve_web_reference(root, "bin/manifest.json");
      manifest.base = resolve_web_reference(root, "bin/");
    }
    // Whatever the fetch throws passes through as it is and does not become a ManifestError.
    text = (fetch ? fetch : TextFetch(fetch_with_web_client))(address);
  } else {
    const fs::path given = path_from_utf8(source);
    std::optional<fs::path> file;
    if (is_regular_file_quietly(given)) {
      file = given;
    } else if (is_directory_quietly(given)) {
      // The order decides when a directory holds both: bin/manifest.json wins.
      for (const auto& candidate : {given / "bin" / "manifest.json", given / "manifest.json"})
        if (is_regular_file_quietly(candidate)) {
          file = candidate;
          break;
        }
    }
    if (!file) throw ManifestError(fmt::format("no manifest found at {}", source));
    const auto bytes = read_file_bytes(*file);
    if (!bytes) throw ManifestError(fmt::format("no manifest found at {}", source));
    text = std::string(without_bom(*bytes));
    // Made absolute, so that resolved references keep their meaning if the working directory
    // changes later.
    manifest.base = path_to_utf8(fs::absolute(*file).parent_path());
  }

  // The depth is checked on the raw text, before the parser builds anything from it.
  if (!json_nesting_within(text))
    throw ManifestError(fmt::format("manifest is not valid JSON: nested deeper than {} levels", kMaxJsonNesting));
  try {
    manifest.doc = Json::parse(text);
  } catch (const Json::exception& failure) {
    // Besides malformed text, a number past what a double holds (1e400).
    throw ManifestError(fmt::format("manifest is not valid JSON: {}", failure.what()));
  }
  // An array has no keys to find, so without this check it would be reported as a missing schema.
  if (!manifest.doc.is_object()) throw ManifestError("manifest is not valid JSON: the top level is not an object");
  const auto schema = manifest.doc.find("schema");
  if (schema == manifest.doc.end())
    throw ManifestError("unsupported manifest schema (none) (want 1)");
  // The type is tested first because reading a string as a number would throw another kind of
  // error. 1.0 and "1" are both refused.
  if (!(schema->is_number_integer() && schema->get<long long>() == 1))
    throw ManifestError(fmt::format("unsupported manifest schema {} (want 1)", literal(*schema)));
  return manifest;
}

std::string unverified_entry(std::string_view section, std::string_view key, std::string_view resolved) {
  return fmt::format("manifest {}/{} has no sha256: refusing to install {} unverified", section, key,
                     mask_url_credentials(resolved));
}

}  // namespace tavrin::install
