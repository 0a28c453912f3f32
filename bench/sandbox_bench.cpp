// The task sandbox's two tree walks against the shell doing the same work,
// side by side in one run:
//   materialise  a reference dump of 50,000 files with 200 overlay files on
//                top, against `cp -al` of the dump plus a copy of the overlay
//                that unlinks each replaced file first (as materialise does,
//                so neither side writes through into the reference);
//   list_files   SHA-1 of every file of the dump, against
//                `find -type f -print0 | xargs -0 sha1sum`.
// Both sides remove their previous tree first and read the same warm files.
// The order alternates per round and the ratio is taken per round. See
// bench/README.md.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include <fmt/format.h>

#include "side_by_side.h"
#include "sources/sandbox.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  fs::path dir = fs::temp_directory_path() / "tavrin-sandbox-bench";
  int files = 50000;
  int overlay = 200;
  int rounds = 7;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--dir") options.dir = argv[i + 1];
    else if (flag == "--files") options.files = std::stoi(argv[i + 1]);
    else if (flag == "--overlay") options.overlay = std::stoi(argv[i + 1]);
    else if (flag == "--rounds") options.rounds = std::stoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: sandbox_bench [--dir DIR] [--files N] [--overlay N] [--rounds N]\n");
      std::exit(2);
    }
  }
  return options;
}

// A dump-like tree: objects of 100 files each in folders of 20 objects, every
// file a few hundred bytes to a few kilobytes of text.
void write_tree(const fs::path& root, int files, std::mt19937& random, const std::string& tag) {
  std::uniform_int_distribution<int> size(200, 4000);
  for (int i = 0; i < files; ++i) {
    const fs::path file =
        root / fmt::format("Folder{}", i / 2000) / fmt::format("Object{}", (i / 100) % 20) / "Ext" / fmt::format("File{}.xml", i % 100);
    if (i % 100 == 0) fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(static_cast<std::size_t>(size(random)), static_cast<char>('a' + i % 26)) << tag << i;
  }
}

double seconds_of(const std::function<void()>& work) {
  const auto started = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - started).count();
}

// The bench's own temporary paths hold no single quote.
std::string shell_quote(const fs::path& path) { return "'" + path.string() + "'"; }

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

void report(const char* what, const bench::Comparison& result, const char* theirs) {
  std::printf("%-12s ours %.3f s   %s %.3f s   ratio %.2f (median of per-round ratios)\n", what, result.ours, theirs,
              result.theirs, result.ratio);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const fs::path reference = options.dir / "reference";
  const fs::path overlay = options.dir / "overlay";
  fs::remove_all(options.dir);
  std::mt19937 random(42);
  std::printf("writing %d reference files and %d overlay files under %s\n", options.files, options.overlay,
              options.dir.c_str());
  write_tree(reference, options.files, random, "reference");
  // Every other overlay file replaces a reference file, the rest are new.
  write_tree(overlay, options.overlay, random, "overlay");
  for (int i = 0; i < options.overlay; i += 2)
    fs::rename(overlay / "Folder0" / fmt::format("Object{}", (i / 100) % 20) / "Ext" / fmt::format("File{}.xml", i % 100),
               overlay / "Folder0" / fmt::format("Object{}", (i / 100) % 20) / "Ext" / fmt::format("New{}.xml", i % 100));
  shell("sync");

  const fs::path ours_work = options.dir / "work-ours";
  const fs::path their_work = options.dir / "work-cp";
  const std::string q_reference = shell_quote(reference);
  const std::string q_overlay = shell_quote(overlay);
  const std::string q_work = shell_quote(their_work);
  const auto materialised = bench::compare(
      options.rounds, [&] { return seconds_of([&] { tavrin::sandbox::materialise(reference, overlay, ours_work); }); },
      [&] {
        return seconds_of([&] {
          shell(fmt::format("rm -rf {0} && cp -al {1} {0} && cp -r --remove-destination --preserve=timestamps {2}/. {0}/",
                            q_work, q_reference, q_overlay));
        });
      });
  report("materialise", materialised, "cp -al");

  const auto listed = bench::compare(
      options.rounds, [&] { return seconds_of([&] { (void)tavrin::sandbox::list_files(reference); }); },
      [&] {
        return seconds_of(
            [&] { shell(fmt::format("find {} -type f -print0 | xargs -0 sha1sum > /dev/null", q_reference)); });
      });
  report("list_files", listed, "find|sha1sum");
  fs::remove_all(options.dir);
  return 0;
}
