// Whole-file writes that a reader never sees half done and a power cut never
// leaves half written: the bytes go to a temporary sibling with a name of its
// own, which is flushed to the disk and then renamed over the target, and the
// directory is flushed after the rename. Not a lock: of two concurrent
// writers of one file the later rename wins, so a read-modify-write of a
// shared file needs a FileLock (core/file_lock.h) around it.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace tavrin {

// Who may read and write the file once it is written.
enum class FileAccess {
  // A new file gets what the system gives any new file (0666 less the umask;
  // the directory's inherited access on Windows); a replaced file keeps the
  // permissions it had.
  usual,
  // For files that hold secrets: readable and writable by the owner only.
  // On POSIX a new file gets 0600 and a replaced one keeps its mode narrowed
  // to that (a file the operator made read-only stays so, one readable by
  // others loses it); on Windows every write gets a protected access list
  // granting only the owner, SYSTEM and Administrators.
  owner_only,
};

struct AtomicWriteOptions {
  FileAccess access = FileAccess::usual;
  // Whether the write must survive a power cut once the call returns (the
  // file and the rename flushed to the disk). Off only for files their
  // sender still has and sends again when asked: readers still never see a
  // half-written file, but nothing waits for the disk.
  bool durable = true;
  // Runs after the temporary file is written and flushed, before it is
  // renamed over the target. Lets a test stop the process at the one moment
  // a crash would matter.
  std::function<void()> before_rename = {};
};

// Replaces the file with the bytes. The directory must exist. Throws
// std::filesystem::filesystem_error carrying the system's error code when the
// file cannot be written; the temporary file is removed then and the target
// keeps its old content. A failure to flush the directory after the rename is
// reported too, though the new content is in place by then.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                           const AtomicWriteOptions& options = {});

namespace atomic_file_detail {

// A sibling name of the target that no other write uses: two writers of one
// file, in one process or two, never share (and interleave in) one temporary.
std::filesystem::path temporary_sibling(const std::filesystem::path& path);

}  // namespace atomic_file_detail

}  // namespace tavrin
