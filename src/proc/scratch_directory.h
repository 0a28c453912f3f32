// A directory of one run's own under the system's temporary directory, open
// to its owner alone (a program's output is nobody else's to read), removed
// with everything in it at the end. Where a run's output files live while it
// runs: files, never pipes, which a process left running would hold open.
#pragma once

#include <filesystem>

namespace tavrin::proc {

class ScratchDirectory {
 public:
  // Throws std::system_error when no directory can be made.
  ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tavrin::proc
