#include "install/tree_moves.h"

#include <system_error>

namespace tavrin::install {
namespace fs = std::filesystem;

namespace {

void make_writable(const fs::path& path) {
  std::error_code ignored;
  const auto status = fs::symlink_status(path, ignored);
  if (ignored || fs::is_symlink(status)) return;
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ignored);
}

// Depth first, so that each directory is empty when its turn comes.
void remove_entry(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (error || !fs::exists(status)) return;
  if (fs::is_directory(status)) {
    make_writable(path);
    for (const auto& child : fs::directory_iterator(path)) remove_entry(child.path());
  }
  if (fs::remove(path, error)) return;
  make_writable(path);
  fs::remove(path);
}

}  // namespace

void remove_tree(const fs::path& path) { remove_entry(path); }

void move_replacing(const fs::path& from, const fs::path& to) {
  remove_tree(to);
  if (to.has_parent_path()) fs::create_directories(to.parent_path());
  fs::rename(from, to);
}

}  // namespace tavrin::install
