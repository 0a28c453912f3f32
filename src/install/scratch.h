// The scratch places an installation works in beside its targets: a name of
// its own for a download, an unpacking or a set-aside tree, their removal
// whatever happens, and the swap that puts a finished tree at its place.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace tavrin::install {

// "<dir>/.<label>-<16 hex digits><suffix>": a name no other run uses.
std::filesystem::path scratch_path(const std::filesystem::path& dir, std::string_view label,
                                   std::string_view suffix = "");

// Removes the file or tree, ignoring any failure; an empty path is nothing.
void remove_quietly(const std::filesystem::path& path);

// Removes the scratch paths it was given when it goes, on every way out.
class ScratchCleanup {
 public:
  ScratchCleanup() = default;
  ScratchCleanup(const ScratchCleanup&) = delete;
  ScratchCleanup& operator=(const ScratchCleanup&) = delete;
  ~ScratchCleanup();

  // Gives the path back.
  std::filesystem::path add(std::filesystem::path path);

 private:
  std::vector<std::filesystem::path> paths_;
};

// Moves the finished tree `ready` to `place`. What was there is set aside
// beside it first, put back when the move fails (on Windows a running
// program keeps its files open), and removed only afterwards.
void swap_into_place(const std::filesystem::path& ready, const std::filesystem::path& place);

}  // namespace tavrin::install
