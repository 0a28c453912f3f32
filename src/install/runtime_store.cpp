/*
 * Replaces the portable Python under the stack root with one from a web archive, a local archive
 * or a local directory. All three sources fill the same staging directory, which must hold a
 * Python before it is swapped in for the old runtime. Failures while staging or swapping come back
 * as an error result, and the scratch paths are removed on every return.
 */
#include "install/runtime_store.h"


#include <fmt/format.h>

#include "core/fs_query.h"
#include "core/paths.h"
#include "install/archive.h"
#include "install/download.h"
#include "install/manifest.h"
#include "install/scratch.h"
#include "stack/server_source.h"

namespace tavrin::install {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The file-name extensions of a download's last segment ("x.tar.gz" keeps
// ".tar.gz"), or ".tar.gz" when it has none.
std::string extensions_of(std::string_view url) {
  // The query is cut first, since it may hold slashes or dots of its own. With no "/" at all,
  // rfind gives npos and adding 1 wraps to 0, so the whole name stays.
  std::string_view name = url.substr(0, url.find('?'));
  name.remove_prefix(name.rfind('/') + 1);
  // The first dot is taken, to keep double endings whole: "py.tar.gz" gives ".tar.gz", and
  // "python-3.12.tar.gz" gives ".12.tar.gz", which still ends as the archive does.
  const auto dot = name.find('.');
  return dot == std::string_view::npos ? std::string(".tar.gz") : std::string(name.substr(dot));
}

Json failed(std::string message) { return {{"status", "error"}, {"error", std::move(message)}}; }

}  // namespace

Json provision_runtime(const Layout& layout, std::string_view source, const std::optional<std::string>& sha256,
                       bool force) {
  const fs::path runtime = layout.runtime_dir();
  // A runtime directory without a Python in it does not count as present and is replaced even
  // without `force`.
  if (const auto python = stack::find_runtime_python(runtime); python && !force)
    return {{"status", "ok"},
            {"already_present", true},
            {"python", path_to_utf8(*python)},
            {"hint", "pass force=true to replace it"}};

  const bool web = is_web_address(source);
  const fs::path local = web ? fs::path() : path_from_utf8(source);
  if (!web && !exists_quietly(local)) return failed(fmt::format("source not found: {}", source));

  // The download and the staged tree go whatever happens; the tree moves to
  // its place only once it holds a Python.
  ScratchCleanup scratch;
  fs::path staging;
  try {
    fs::create_directories(layout.root());
    // Staged under the stack root, so that the swap is a rename close to the target and not a move
    // out of the temporary directory.
    staging = scratch.add(scratch_path(layout.root(), "runtime.staging"));
    fs::create_directories(staging);
    if (web) {
      // The download can lie in the temporary directory because it is only unpacked from, never
      // renamed into place.
      const fs::path download =
          scratch.add(scratch_path(fs::temp_directory_path(), "tavrin-runtime", extensions_of(source)));
      download_verified(source, download, sha256);
      extract(download, staging);
    } else if (is_directory_quietly(local)) {
      // Links are copied as links, not as second copies of the files they point to.
      fs::copy(local, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    } else {
      extract(local, staging);
    }
  } catch (const std::exception& failure) {
    return failed(fmt::format("failed to stage runtime: {}", failure.what()));
  }

  // Checked before the swap, so a wrong source leaves the old runtime alone.
  if (!stack::find_runtime_python(staging)) {
    return failed(fmt::format(
        "staged the source, but found no python executable under {} — check that the archive/directory is a Python "
        "build",
        path_to_utf8(runtime)));
  }
  try {
    swap_into_place(staging, runtime);
  } catch (const std::exception& failure) {
    return failed(fmt::format("failed to stage runtime: {}", failure.what()));
  }

  // Looked up again because a path found under the staging directory no longer exists after the
  // rename.
  const auto python = stack::find_runtime_python(runtime);
  return {{"status", "ok"},
          {"runtime_dir", path_to_utf8(runtime)},
          {"python", path_to_utf8(python.value_or(runtime))},
          {"note", "installed MCP servers will build their venvs with this Python"}};
}

}  // namespace tavrin::install
