// The process layer against the plainest way of doing the same with the
// system, side by side in one run:
//   1. `run` of /bin/true (pipes, poll, decoding, the run record, the INFO log
//      line) against posix_spawn + waitpid of /bin/true with nothing captured;
//   2. `descendants` of this process while it has 2,000 sleeping children
//      against one bare pass over /proc (list it, read every stat file).
// Each figure is the median of several rounds; in every round both sides run
// one right after the other, the order alternating, and the ratio is taken
// per round. See bench/README.md.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "proc/process.h"
#include "side_by_side.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
  int rounds = 9;
  int runs = 200;        // `run` calls per round
  int children = 2000;   // sleeping children for the descendants walk
  int walks = 20;        // walks per round
};

// Microseconds per call of `body`, called `times` times.
double per_call_us(int times, const std::function<void()>& body) {
  const auto start = Clock::now();
  for (int i = 0; i < times; ++i) body();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / times;
}

void spawn_and_wait(const char* program) {
  char* argv[] = {const_cast<char*>(program), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) std::abort();
  int status = 0;
  waitpid(pid, &status, 0);
}

// The bare pass over /proc: list it and read every process's stat file.
std::size_t read_proc_once() {
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  std::size_t bytes = 0;
  char buffer[2048];
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string path = std::string(entry->d_name) + "/stat";
    const int fd = openat(dirfd(proc), path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const auto got = read(fd, buffer, sizeof buffer);
    if (got > 0) bytes += static_cast<std::size_t>(got);
    close(fd);
  }
  closedir(proc);
  return bytes;
}

// Children started for the walk; killed and reaped however the bench ends.
// They sleep 60 s, so even a bench killed outright leaves nothing for long.
class SleepingChildren {
 public:
  explicit SleepingChildren(int count) {
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
    for (int i = 0; i < count; ++i) {
      pid_t pid = 0;
      if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) break;
      pids_.push_back(pid);
    }
  }
  ~SleepingChildren() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  SleepingChildren(const SleepingChildren&) = delete;
  SleepingChildren& operator=(const SleepingChildren&) = delete;
  std::size_t size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// Standard error goes to the null device while a section is timed: `run`
// writes its INFO line every call (its cost is counted, the terminal's is not).
class QuietStderr {
 public:
  QuietStderr() : saved_(dup(STDERR_FILENO)) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(null);
  }
  ~QuietStderr() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

using bench::Comparison;
using bench::compare;
using bench::median;

void print_row(std::string_view what, const Comparison& c, double target) {
  fmt::print("{:<44} {:>12.1f} {:>12.1f} {:>8.2f} {:>8.2f} {:>5}\n", what, c.ours, c.theirs, c.ratio, target,
             c.ratio <= target ? "yes" : "no");
}

Settings parse(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (name == "--rounds") settings.rounds = value;
    if (name == "--runs") settings.runs = value;
    if (name == "--children") settings.children = value;
    if (name == "--walks") settings.walks = value;
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = parse(argc, argv);
  fmt::print("{:<44} {:>12} {:>12} {:>8} {:>8} {:>5}\n", "median of " + std::to_string(settings.rounds) + " rounds",
             "ours us", "plain us", "ratio", "target", "met");

  Comparison runs{};
  {
    const QuietStderr quiet;
    // One of each first, so the first round does not pay for loading.
    tavrin::proc::run({"/bin/true"});
    spawn_and_wait("/bin/true");
    runs = compare(
        settings.rounds,
        [&] { return per_call_us(settings.runs, [] { tavrin::proc::run({"/bin/true"}); }); },
        [&] { return per_call_us(settings.runs, [] { spawn_and_wait("/bin/true"); }); });
  }
  print_row("run(/bin/true) vs posix_spawn+waitpid", runs, 1.3);

  const SleepingChildren children(settings.children);
  const auto found = tavrin::proc::descendants(getpid()).size();
  std::size_t sink = 0;
  const auto walks = compare(
      settings.rounds,
      [&] {
        return per_call_us(settings.walks, [&] { sink += tavrin::proc::descendants(getpid()).size(); });
      },
      [&] { return per_call_us(settings.walks, [&] { sink += read_proc_once(); }); });
  print_row(fmt::format("descendants ({} found) vs one /proc pass", found), walks, 1.5);
  return sink == 0 ? 1 : 0;
}
