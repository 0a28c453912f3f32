// Fuzzes the one gate between an agent's path and the host's file system:
// whatever path and content arrive, `safe_relpath` answers a clean relative
// path or refuses, and `write_file` stores inside its area or refuses. Any
// file appearing next to the area, a path that escapes, a crash or a
// sanitizer report ends the run.
//
// Input: the agent's path, a line break, then the file's content.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/paths.h"
#include "sources/sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrin::sandbox;

[[noreturn]] void escaped(std::string_view what, std::string_view raw) {
  std::fprintf(stderr, "ESCAPE: %.*s for path '%.*s'\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(raw.size()), raw.data());
  std::abort();
}

struct Playground {
  fs::path root;
  fs::path area;
  fs::path outside;

  Playground() {
    root = fs::temp_directory_path() / ("sandbox-fuzz-" + std::to_string(std::rand()));
    area = root / "tasks" / "ext";
    outside = root / "outside";
    fs::create_directories(outside);
  }

  // A fresh area each round, holding a link that leads out of it.
  void reset() {
    std::error_code ignored;
    fs::remove_all(area, ignored);
    fs::create_directories(area);
    fs::create_directory_symlink(outside, area / "out", ignored);
    fs::create_directory_symlink(root, area / "up", ignored);
  }

  // Nothing but the area's own tree and the empty "outside" next to it.
  void check(std::string_view raw) const {
    for (const auto& entry : fs::directory_iterator(root))
      if (entry.path() != outside && entry.path() != root / "tasks") escaped("new entry beside the area", raw);
    for (const auto& entry : fs::directory_iterator(root / "tasks"))
      if (entry.path() != area) escaped("new entry beside the area", raw);
    if (!fs::is_empty(outside)) escaped("file written through a link", raw);
  }
};

void check_clean(std::string_view cleaned, std::string_view raw) {
  if (cleaned.empty() || cleaned.front() == '/' || cleaned.back() == '/') escaped("unclean relative path", raw);
  if (cleaned.find('\\') != std::string_view::npos || cleaned.find(':') != std::string_view::npos ||
      cleaned.find('\0') != std::string_view::npos)
    escaped("separator, colon or NUL kept", raw);
  std::size_t start = 0;
  while (start <= cleaned.size()) {
    const std::size_t end = std::min(cleaned.find('/', start), cleaned.size());
    const std::string_view segment = cleaned.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") escaped("empty, '.' or '..' segment kept", raw);
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Playground playground;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  const std::string_view raw = input.substr(0, line_end);
  const std::string content(line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1));

  try {
    check_clean(safe_relpath(raw), raw);
  } catch (const SandboxError&) {
  }

  playground.reset();
  try {
    const auto written = write_file(playground.area, raw, FileContent::of_text(content));
    if (!inside(playground.area, playground.area / tavrin::path_from_utf8(written.path))) escaped("stored outside", raw);
    (void)write_file(playground.area, raw, FileContent::of_base64(content));
  } catch (const SandboxError&) {
  }
  playground.check(raw);
  return 0;
}
