// Release artifacts, side by side with the system's tools in one run:
//   download: `download_verified` of a 200 MiB file from a release host on
//     loopback against `curl -o` followed by `sha256sum` of the same file;
//   extract:  `extract` of a tar.gz of 50,000 small files against `tar -xzf`.
// The release host is Python's http.server over a scratch directory, so both
// sides fetch from the same server. Each result is removed and the file
// system synced before the next round, the order alternates, and the ratio is
// taken per round. See bench/README.md.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/paths.h"
#include "install/archive.h"
#include "install/download.h"
#include "install/version.h"
#include "proc/process.h"
#include "side_by_side.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  fs::path dir = fs::temp_directory_path() / "tavrin-artifact-bench";
  std::uintmax_t download_mib = 200;
  int files = 50000;
  int rounds = 5;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--dir") options.dir = value;
    else if (name == "--mib") options.download_mib = std::stoull(value);
    else if (name == "--files") options.files = std::stoi(value);
    else if (name == "--rounds") options.rounds = std::stoi(value);
    else {
      std::fprintf(stderr, "usage: artifact_bench [--dir D] [--mib N] [--files N] [--rounds N]\n");
      std::exit(2);
    }
  }
  return options;
}

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Removes the result of a round and lets the disk settle before the next.
void clear(const fs::path& path) {
  fs::remove_all(path);
  ::sync();
}

void write_random(const fs::path& file, std::uintmax_t bytes) {
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> block(1 << 17);
  std::ofstream out(file, std::ios::binary);
  for (std::uintmax_t written = 0; written < bytes; written += block.size() * 8) {
    for (auto& word : block) word = random();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
}

// A port the system hands out as free on loopback just now.
int free_port() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

// Python's static web server over `root` on a free loopback port.
struct ReleaseHost {
  pid_t pid = -1;
  int port = 0;

  explicit ReleaseHost(const fs::path& root) {
    port = free_port();
    pid = fork();
    if (pid == 0) {
      const std::string port_text = std::to_string(port);
      const std::string dir = root.string();
      // Its request log would interleave with the table.
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, STDERR_FILENO);
      ::dup2(quiet, STDOUT_FILENO);
      execl("/usr/bin/python3", "python3", "-m", "http.server", port_text.c_str(), "--bind", "127.0.0.1", "--directory",
            dir.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100 && !tavrin::proc::port_listening(port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~ReleaseHost() { ::kill(pid, SIGTERM); }
  std::string url(std::string_view name) const { return fmt::format("http://127.0.0.1:{}/{}", port, name); }
};

void download_bench(const Options& options) {
  const fs::path served = options.dir / "served";
  fs::create_directories(served);
  const fs::path artifact = served / "artifact.bin";
  write_random(artifact, options.download_mib << 20);
  const std::string digest = *tavrin::version::sha256_file(artifact);
  ReleaseHost host(served);
  const std::string url = host.url("artifact.bin");
  const fs::path ours = options.dir / "ours.bin";
  const fs::path theirs = options.dir / "theirs.bin";

  const auto result = bench::compare(
      options.rounds,
      [&] {
        const double took = seconds_of([&] { tavrin::install::download_verified(url, ours, digest); });
        clear(ours);
        return took;
      },
      [&] {
        const double took = seconds_of([&] {
          shell(fmt::format("curl -sf -o {0} {1} && sha256sum {0} > /dev/null", quoted(theirs), url));
        });
        clear(theirs);
        return took;
      });
  std::printf("download %ju MiB   download_verified %.3f s   curl + sha256sum %.3f s   ratio %.2f\n",
              options.download_mib, result.ours, result.theirs, result.ratio);
}

void extract_bench(const Options& options) {
  const fs::path tree = options.dir / "tree";
  for (int i = 0; i < options.files; ++i) {
    const fs::path file = tree / fmt::format("d{:03}", i / 500) / fmt::format("f{:05}.txt", i);
    if (i % 500 == 0) fs::create_directories(file.parent_path());
    std::ofstream(file) << "file " << i << " of the benchmark tree\n";
  }
  const fs::path archive = options.dir / "tree.tar.gz";
  shell(fmt::format("tar -czf {} -C {} .", quoted(archive), quoted(tree)));
  fs::remove_all(tree);
  const fs::path ours = options.dir / "ours";
  const fs::path theirs = options.dir / "theirs";

  const auto result = bench::compare(
      options.rounds,
      [&] {
        const double took = seconds_of([&] { tavrin::install::extract(archive, ours); });
        clear(ours);
        return took;
      },
      [&] {
        const double took = seconds_of([&] {
          fs::create_directories(theirs);
          shell(fmt::format("tar -xzf {} -C {}", quoted(archive), quoted(theirs)));
        });
        clear(theirs);
        return took;
      });
  std::printf("extract %d files   extract %.3f s   tar -xzf %.3f s   ratio %.2f\n", options.files, result.ours,
              result.theirs, result.ratio);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  fs::remove_all(options.dir);
  fs::create_directories(options.dir);
  download_bench(options);
  extract_bench(options);
  fs::remove_all(options.dir);
  return 0;
}
