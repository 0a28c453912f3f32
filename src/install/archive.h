// The archives release artifacts come in (tar, compressed or not, and zip),
// recognised by name and unpacked so that nothing lands outside the
// destination and nothing half-unpacked is left in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace tavrin::install {

// An archive that may not be unpacked here: an entry that would land outside
// the destination, a link pointing out of it, a device or a pipe, a damaged
// or unsupported archive. The message names the entry and the archive.
TAVRIN_ERROR_KIND(ArchiveError);

// The archive kinds, tar forms in the order they are tried.
inline constexpr std::string_view TAR_SUFFIXES[] = {".tar.gz", ".tgz", ".tar", ".tar.bz2", ".tar.xz"};
inline constexpr std::string_view ZIP_SUFFIX = ".zip";

// The kind of the file a name or a web address names (its last path segment,
// without any query, lower-cased), or `fallback` when it names none.
std::string suffix_for(std::string_view url_or_name, std::string_view fallback = ".tar.gz");

// The most an archive may unpack to, counted over its entries' sizes (holes
// of sparse entries included). The largest release artifact, the e5-large
// model, unpacks to about 2.2 GB; an archive claiming more than this is a
// decompression bomb or no artifact of ours, and is refused before it can
// fill the disk.
inline constexpr std::uint64_t MAX_UNPACKED_BYTES = std::uint64_t{8} << 30;

// Unpacks the archive (its kind from its own file name) into `dest`, made
// when missing. Every entry is checked before it is written; the entries are
// unpacked into a fresh sibling of `dest` and moved into it only when all of
// them were written, so a refusal or a failure leaves `dest` as it was.
// Tar: leading slashes dropped; an entry or link that would end outside
// `dest`, a device or a pipe refuses the archive; owners are not applied;
// set-id, sticky and group/other write bits are cleared; files stay readable
// and writable by the owner. Zip: names made relative, ".." dropped. More
// than MAX_UNPACKED_BYTES refuses the archive.
// ArchiveError for what it refuses (ValueError for an unsupported kind),
// std::filesystem::filesystem_error for a failing disk.
void extract(const std::filesystem::path& archive, const std::filesystem::path& dest);

}  // namespace tavrin::install
