// Helpers for unit tests that start real processes on Linux: whether a
// process still runs (a zombie does not), waiting for a condition with a
// limit, and a guard that kills what a test started however the test ends.
#pragma once

#include "temp_dir.h"

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::test_support {

// Whether the process exists and has not ended: an ended process nobody has
// reaped yet (a zombie) still answers signals, so its state is read instead.
inline bool running(long long pid) {
  // getline, not a buffer iterator: the process may end between the open and
  // the read, and only the stream's own operations turn that into a failed read.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  const char state = text[close + 2];
  return state != 'Z' && state != 'X';
}

// Polls `condition` every 20 ms for up to `seconds`; its last answer.
inline bool eventually(const std::function<bool()>& condition, double seconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Sends SIGKILL to every process and process group it was given, when the test ends.
class KillOnExit {
 public:
  KillOnExit() = default;
  KillOnExit(const KillOnExit&) = delete;
  KillOnExit& operator=(const KillOnExit&) = delete;
  ~KillOnExit() {
    for (const auto group : groups_) ::kill(static_cast<pid_t>(-group), SIGKILL);
    for (const auto pid : pids_)
      if (running(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }

  void process(long long pid) {
    if (pid > 0) pids_.push_back(pid);
  }
  void group(long long leader) {
    if (leader > 0) groups_.push_back(leader);
  }

 private:
  std::vector<long long> pids_;
  std::vector<long long> groups_;
};

}  // namespace tavrin::test_support
