// Fuzzes the unpacking of release archives (tar, compressed or not, and zip,
// through libarchive) into the checks that keep every entry inside the
// destination. The destination already holds a link that leads out of it,
// as a tree an earlier unpacking or the operator left could.
//
// What must hold: whatever the archive, nothing appears or changes outside
// the destination (beside it, or through the link), no link inside it leads
// out, and an archive refused leaves the destination as it was.
//
// Input: a byte choosing the archive's kind, then its bytes.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/errors.h"
#include "core/paths.h"
#include "fuzz_support.h"
#include "install/archive.h"

namespace {

using namespace tavrin;
using fuzz::broken;
namespace fs = std::filesystem;

constexpr std::array<std::string_view, 6> kNames = {"a.tar", "a.tar.gz", "a.zip", "a.tar.xz", "a.tar.bz2", "a.tgz"};

bool lexically_inside(const fs::path& root, const fs::path& path) {
  const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
  return !relative.empty() && *relative.begin() != ".." && !relative.is_absolute();
}

// The destination's tree as names and kinds, links with their targets.
std::string listing(const fs::path& dest) {
  std::string out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    out += path_to_utf8(it->path().lexically_relative(dest));
    out += fs::is_symlink(status) ? " -> " + path_to_utf8(fs::read_symlink(it->path(), ec)) : fs::is_directory(status) ? "/" : "";
    out += '\n';
  }
  return out;
}

void check_links(const fs::path& dest, std::string_view input) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec) || it->path() == dest / "out") continue;
    const fs::path target = fs::read_symlink(it->path(), ec);
    const fs::path resolved = target.is_absolute() ? target : it->path().parent_path() / target;
    if (!lexically_inside(dest, resolved) && resolved.lexically_normal() != dest.lexically_normal())
      broken("a link that leads out of the destination", input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Scratch scratch("archive");
  if (size == 0) return 0;
  const std::string_view input = fuzz::as_text(data, size);
  const std::string name(kNames[data[0] % kNames.size()]);
  const fs::path archive = scratch.file("archives/" + name, input.substr(1));

  const fs::path box = scratch.fresh_directory("box");
  const fs::path dest = box / "dest";
  const fs::path outside = box / "outside";
  fs::create_directories(dest / "kept");
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, dest / "out");
  const std::string before = listing(dest);

  bool refused = false;
  try {
    install::extract(archive, dest);
  } catch (const install::ArchiveError&) {
    refused = true;
  } catch (const ValueError&) {
    refused = true;
  } catch (const fs::filesystem_error&) {
    refused = true;
  }

  for (const auto& entry : fs::directory_iterator(box))
    if (entry.path() != dest && entry.path() != outside) broken("something left beside the destination", input);
  if (!fs::is_empty(outside)) broken("something written through a link out of the destination", input);
  if (refused && listing(dest) != before) broken("a refused archive changed the destination", input);
  check_links(dest, input);
  return 0;
}
