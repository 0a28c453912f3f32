// The copy route of clone_infobase against `cp --preserve=all` of the same
// base file, side by side in one run: a 2 GiB 1Cv8.1CD in a directory on the
// file system under test, copied by the whole tool (profile from the store,
// build resolution, the copy through a temporary name, the audit line) and by
// cp into a fresh directory beside it. Both sides read the same warm source;
// each copy is removed and the file system synced before the next, so
// neither side pays for the other's write-back. The order alternates per
// round and the ratio is taken per round. Root only: the tool needs an
// installed build, so a private mount namespace gets an empty /opt with one
// stand-in build in it. See bench/README.md.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "runtime/runtime.h"
#include "secrets/fernet.h"
#include "side_by_side.h"
#include "tools/copies/family.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  fs::path dir = fs::temp_directory_path() / "tavrin-clone-bench";
  std::uintmax_t size = std::uintmax_t{2} << 30;
  int rounds = 5;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--dir") options.dir = argv[i + 1];
    else if (flag == "--size-mib") options.size = std::stoull(argv[i + 1]) << 20;
    else if (flag == "--rounds") options.rounds = std::stoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: clone_bench [--dir DIR] [--size-mib N] [--rounds N]\n");
      std::exit(2);
    }
  }
  return options;
}

// Data that no file system compresses or deduplicates away.
void write_base(const fs::path& file, std::uintmax_t size) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> block(1 << 17);
  for (std::uintmax_t written = 0; written < size; written += block.size() * 8) {
    for (auto& word : block) word = random();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
}

// An empty /opt with one build whose 1cv8 exists: all the tool looks for.
void stand_in_platform(const fs::path& scratch) {
  const fs::path bin = scratch / "opt" / "1cv8" / "x86_64" / "8.3.27.1688" / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "1cv8") << "#!/bin/sh\n";
  fs::permissions(bin / "1cv8", fs::perms::owner_all);
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount((scratch / "opt").c_str(), "/opt", nullptr, MS_BIND, nullptr) != 0) {
    std::perror("a private /opt (run as root)");
    std::exit(1);
  }
}

double seconds_of(const std::function<void()>& body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void clean(const fs::path& dir) {
  fs::remove_all(dir);
  ::sync();
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const fs::path source_dir = options.dir / "base";
  const fs::path source = source_dir / "1Cv8.1CD";
  if (!fs::exists(source) || fs::file_size(source) != options.size) write_base(source, options.size);
  stand_in_platform(options.dir);
  // A fresh stack each run: the store's key is drawn anew below.
  fs::remove_all(options.dir / "stack");

  ::setenv("MCP_TAVRIN_KEY", tavrin::Fernet::generate_key().c_str(), 1);
  tavrin::Settings settings;
  settings.stack_root = options.dir / "stack";
  settings.secret_backend = tavrin::SecretBackend::env;
  const auto runtime = tavrin::open_runtime(settings);
  runtime->secrets.set("bench", {{"kind", "file"}, {"file", source_dir.string()}});

  const fs::path ours_dir = options.dir / "ours";
  const fs::path cp_dir = options.dir / "cp";
  const auto ours = [&] {
    const double seconds = seconds_of([&] {
      const auto answer = tavrin::tools::clone_infobase(
          *runtime, {.profile = "bench", .target_dir = ours_dir.string(), .execute = true});
      if (answer.value("success", false) != true) {
        std::fprintf(stderr, "clone_infobase: %s\n", answer.dump().c_str());
        std::exit(1);
      }
    });
    clean(ours_dir);
    return seconds;
  };
  const std::string cp_line = fmt::format("mkdir -p '{0}' && cp --preserve=all '{1}' '{0}/1Cv8.1CD'", cp_dir.string(),
                                          source.string());
  const auto cp = [&] {
    const double seconds = seconds_of([&] {
      if (std::system(cp_line.c_str()) != 0) std::exit(1);
    });
    clean(cp_dir);
    return seconds;
  };

  // Warm the caches for both: one untimed copy each.
  clean(ours_dir);
  clean(cp_dir);
  ours();
  cp();
  const auto result = bench::compare(options.rounds, ours, cp);
  fmt::print("file system of {}: copy of {} MiB\n", options.dir.string(), options.size >> 20);
  fmt::print("  clone_infobase (copy)  {:8.3f} s  (median of {})\n", result.ours, options.rounds);
  fmt::print("  cp --preserve=all      {:8.3f} s\n", result.theirs);
  fmt::print("  ratio ours / cp        {:8.3f}   (median of the per-round ratios)\n", result.ratio);
  return 0;
}
