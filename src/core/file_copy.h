// Copying one large file to a new place so that the new place never holds a
// half-written file: the bytes go to a temporary sibling of the destination,
// which is moved into place only when the copy is complete, and never over a
// file that is already there (or that appeared while the copy ran). A failed
// copy removes its temporary and leaves the destination as it was: absent.
//
// This is what makes a failed clone retryable: a half-written infobase file
// would look like a base to every later check and block the retry.
//
// The copy is as fast as the system allows: a reflink (shared extents) where
// the file system offers one, else the kernel's in-place copy, else plain
// reads and writes; on Windows CopyFileExW. Like `cp`, it does not flush the
// data to the disk: it guards against failures of the copy, not against a
// power cut right after it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace tavrin {

struct FileCopyOptions {
  // Runs after the temporary file is complete, before it is moved into place.
  // Lets a test put a file at the destination at the one moment that matters.
  std::function<void()> before_place = {};
};

struct FileCopyOutcome {
  std::uintmax_t bytes = 0;
  // The destination shares the source's extents (a copy-on-write clone).
  bool reflinked = false;
};

// Copies `source` to `destination`, which must not exist, keeping the
// contents, the modification time and the permission bits (and the access
// time on POSIX). The destination's directory must exist. Throws
// std::filesystem::filesystem_error carrying the system's error; an existing
// destination, found before or after the copy, gives std::errc::file_exists
// and is left untouched.
FileCopyOutcome copy_file_no_replace(const std::filesystem::path& source, const std::filesystem::path& destination,
                                     const FileCopyOptions& options = {});

}  // namespace tavrin
