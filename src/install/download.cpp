/*
 * The source is first classed as web or local, which decides whether a missing digest is fatal and
 * where the hash comes from: the incoming stream, or a second read of the copy. Both routes fill
 * the same scratch file beside the destination and meet at one comparison, and the rename comes
 * last.
 */
#include "install/download.h"

#include <fmt/format.h>

#include "core/crypto.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/text_case.h"
#include "core/url_credentials.h"
#include "install/manifest.h"
#include "install/scratch.h"
#include "install/version.h"
#include "install/web.h"

namespace tavrin::install {
namespace fs = std::filesystem;

fs::path download_verified(std::string_view source, const fs::path& dest, const std::optional<std::string>& sha256) {
  const bool web = is_web_address(source);
  // An empty string counts as no digest, so a web source given one is refused just as with none.
  const bool has_digest = sha256 && !sha256->empty();
  if (web && !has_digest)
    throw VerificationError(fmt::format("refusing to install {} unverified: no sha256 to check it against",
                                        mask_url_credentials(source)));
  if (dest.has_parent_path()) fs::create_directories(dest.parent_path());
  ScratchCleanup scratch;
  // A sibling of dest, because the final rename cannot cross file systems.
  const fs::path part = scratch.add(scratch_path(dest.parent_path(), path_to_utf8(dest.filename()), ".part"));
  std::optional<std::string> digest;
  if (web) {
    // Hashed on the way in: an artifact of a gigabyte and more is not read twice.
    Hasher hash(HashAlgorithm::sha256);
    web_download(source, part, [&](std::string_view piece) { hash.update(piece); });
    digest = to_hex(hash.finish());
  } else {
    fs::copy_file(path_from_utf8(source), part, fs::copy_options::overwrite_existing);
    if (has_digest) digest = version::sha256_file(part);
  }
  if (has_digest) {
    // Only the expected digest is lower-cased; the match relies on the computed one being lower
    // case already.
    if (!digest || *digest != lower_utf8(*sha256))
      throw VerificationError(fmt::format("sha256 mismatch for {}: expected {}, got {}", mask_url_credentials(source),
                                          *sha256, digest.value_or("(unreadable)")));
  }
  fs::rename(part, dest);
  return dest;
}

}  // namespace tavrin::install
