// Windows access lists the program gives its own files: a file that may hold
// a secret (a log, a token file) is created with a list that lets no one but
// its owner in, instead of the one its directory hands down (which on a
// ProgramData folder lets every user read).
#pragma once

#include <windows.h>

#include <memory>

namespace tavrin {

struct LocalFreeDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreeDeleter>;

// A protected access list granting full control to the process's user, SYSTEM
// and Administrators and nobody else: nothing is inherited from the directory.
// Throws std::filesystem::filesystem_error when the user cannot be read.
LocalMemory owner_only_descriptor();

}  // namespace tavrin
