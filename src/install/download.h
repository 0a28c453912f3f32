// Fetching one release artifact to a place on this host so that the place
// never holds a partial or unverified file: the bytes go to a ".part"
// sibling, are checked against the digest, and are renamed over the
// destination only then.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace tavrin::install {

// A download whose bytes are not the ones the digest promised, or a web
// artifact that came with no digest to check it against.
TAVRIN_ERROR_KIND(VerificationError);

// Fetches a web address (through the web client) or copies a local file to
// `dest` (its directory made), verified against `sha256` (hexadecimal, any
// case) when one is given. A web address without a digest is refused: code
// and models from the network are installed only when they are the ones
// the release promised. A local path the operator named is trusted as given.
// Gives `dest`. WebError, VerificationError ("sha256 mismatch for <source>:
// expected <sha256>, got <digest>"), std::filesystem::filesystem_error.
std::filesystem::path download_verified(std::string_view url_or_path, const std::filesystem::path& dest,
                                        const std::optional<std::string>& sha256);

}  // namespace tavrin::install
