#include "install/self_update.h"

#include <fmt/format.h>

#include "core/paths.h"
#include "core/self_exe.h"
#include "core/text.h"
#include "core/text_case.h"
#include "install/download.h"
#include "install/scratch.h"
#include "install/version.h"
#include "proc/process.h"

namespace tavrin::install {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kUntouched = "the running binary was not touched";
constexpr auto kVersionCheckTimeout = std::chrono::seconds(30);

fs::path beside(const fs::path& binary, std::string_view suffix) {
  return binary.parent_path() / path_from_utf8(path_to_utf8(binary.filename()) + std::string(suffix));
}

// Whether the downloaded build runs and is the build the manifest names:
// its --version block carries the digest of the file it runs from. (The
// version number comes from the data directory both builds share, so it
// tells nothing here.) The reason it is not, or nothing.
std::optional<std::string> fails_to_run(const fs::path& candidate, const std::string& digest) {
  const Json ran = proc::run({path_to_utf8(candidate), "--version"}, {.timeout = kVersionCheckTimeout});
  const std::string output = ran.value("output", "");
  if (!ran.value("success", false))
    return fmt::format("the downloaded build does not run: {}",
                       output.empty() ? ran.value("error", "no output") : std::string(trim(output)));
  if (!output.starts_with("mcp-tavrin ") || output.find("sha256:   " + digest) == std::string::npos)
    return fmt::format("the downloaded build does not identify itself as {}: {}", digest, std::string(trim(output)));
  return std::nullopt;
}

// The running file's permission bits for the new one: a fresh download is
// owner-only and would not run for the account of the boot entry.
void copy_permissions(const fs::path& from, const fs::path& to) {
  fs::permissions(to, fs::status(from).permissions() & fs::perms::mask, fs::perm_options::replace);
}

// "<name>.old", or "<name>.old2" when an earlier old file cannot be removed
// (it is still running).
fs::path free_old_name(const fs::path& binary) {
  const fs::path old = beside(binary, ".old");
  std::error_code error;
  if (!fs::exists(fs::symlink_status(old, error))) return old;
  if (fs::remove(old, error)) return old;
  const fs::path second = beside(binary, ".old2");
  fs::remove(second, error);
  return second;
}

}  // namespace

Json self_update(const SelfUpdateRequest& request, const TextFetch& fetch) {
  const fs::path binary = request.binary.empty() ? self_executable() : request.binary;
  Json result = {{"action", "self-update"}};
  Json entry;
  try {
    entry = load_manifest(request.base_url, fetch).tavrin();
  } catch (const ManifestError& failure) {
    result["error"] = failure.what();
    return result;
  }
  const std::string release = lower_utf8(entry.value("sha256", ""));
  result["binary"] = path_to_utf8(binary);
  result["url"] = entry.value("resolved", "");
  result["installed_sha256"] = version::sha256_file(binary).value_or("");
  result["release_sha256"] = release.empty() ? "(not in the manifest)" : release;

  if (!release.empty() && release == result["installed_sha256"]) {
    result["executed"] = request.execute;
    result["already_current"] = true;
    result["detail"] = "the release host serves exactly this build";
    return result;
  }
  if (!request.execute) {
    result["executed"] = false;
    result["detail"] = "pass execute=true to download and swap it in; the tavrin must then be restarted by hand";
    return result;
  }
  result["executed"] = true;
  const auto refuse = [&](const std::string& error) {
    result["error"] = error;
    result["detail"] = kUntouched;
    return result;
  };
  if (release.empty())
    return refuse(unverified_entry("tavrin", current_platform(), result["url"].get<std::string>()));

  ScratchCleanup scratch;
  const fs::path fresh = scratch.add(beside(binary, ".new"));
  try {
    download_verified(result["url"].get<std::string>(), fresh, release);
    copy_permissions(binary, fresh);
  } catch (const std::exception& failure) {
    return refuse(failure.what());
  }
  if (auto reason = fails_to_run(fresh, release)) return refuse(*reason);

  const fs::path old = free_old_name(binary);
  bool moved_aside = false;
  try {
    fs::rename(binary, old);
    moved_aside = true;
    fs::rename(fresh, binary);
  } catch (const std::exception& failure) {
    std::error_code ignored;
    if (moved_aside && !fs::exists(binary, ignored)) fs::rename(old, binary, ignored);
    return refuse(fmt::format("could not swap the binary in: {}", failure.what()));
  }
  result["replaced"] = true;
  result["previous_binary"] = path_to_utf8(old);
  // Options as they are, their values in double quotes.
  std::string restart = fmt::format("\"{}\" start", path_to_utf8(binary));
  for (const auto& word : request.settings_arguments)
    restart += word.starts_with("--") ? " " + word : fmt::format(" \"{}\"", word);
  result["restart"] = restart;
  result["detail"] = "the new binary is in place but NOT running — the old process keeps serving until it is restarted";
  return result;
}

void remove_set_aside_executables() {
  const fs::path binary = self_executable();
  if (binary.empty()) return;
  std::error_code ignored;
  for (const char* suffix : {".old", ".old2"}) fs::remove(beside(binary, suffix), ignored);
}

}  // namespace tavrin::install
