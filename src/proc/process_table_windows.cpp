// Asking Windows about processes: the parent of every process from one
// snapshot, creation times (ids are reused, parents' ids outlive them), and
// liveness from the process's handle, ending through the system's taskkill.
#include <windows.h>
#include <tlhelp32.h>

#include <fmt/format.h>

#include "proc/capture_windows.h"
#include "proc/handle_windows.h"
#include "proc/process.h"
#include "proc/tasklist_windows.h"

namespace tavrin::proc {
namespace {

// tasklist and taskkill answer in well under a second; the limit only keeps a
// wedged system from holding the caller.
constexpr std::chrono::seconds kToolTimeout(30);

}  // namespace

std::map<Pid, Pid> parent_table() {
  std::map<Pid, Pid> parents;
  const win::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return parents;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry))
    parents[static_cast<Pid>(entry.th32ProcessID)] = static_cast<Pid>(entry.th32ParentProcessID);
  return parents;
}

std::optional<unsigned long long> creation_time(Pid pid) {
  if (pid <= 0) return std::nullopt;
  const win::Handle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return std::nullopt;
  return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::optional<unsigned long long> start_identity(Pid pid) { return creation_time(pid); }

std::optional<std::chrono::system_clock::time_point> started_at(Pid pid) {
  const auto created = creation_time(pid);
  if (!created) return std::nullopt;
  // A FILETIME counts 100-nanosecond steps since 1601-01-01 UTC, 11644473600
  // seconds before the Unix epoch.
  constexpr unsigned long long kEpochOffset = 116444736000000000ULL;
  if (*created < kEpochOffset) return std::nullopt;
  const std::chrono::duration<long long, std::ratio<1, 10'000'000>> since_epoch(
      static_cast<long long>(*created - kEpochOffset));
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

namespace {

bool listed_by_tasklist(Pid pid) {
  const auto captured = win::run_captured(
      {"tasklist", "/FI", fmt::format("PID eq {}", pid), "/NH"}, std::nullopt, std::nullopt, kToolTimeout);
  if (captured.outcome != win::Captured::Outcome::finished) return false;
  return win::tasklist_lists(captured.out.bytes(), pid);
}

}  // namespace

// The process's own handle answers at once, where tasklist costs a program
// start on every call (and a start waits, asking many times). A process that
// exists but may not be opened (another account's, a protected one) is alive;
// tasklist decides only when the system gives no clear answer.
bool pid_alive(Pid pid) {
  if (pid <= 0) return false;
  const win::Handle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (process) return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
  switch (GetLastError()) {
    case ERROR_INVALID_PARAMETER:
      return false;
    case ERROR_ACCESS_DENIED:
      return true;
    default:
      return listed_by_tasklist(pid);
  }
}

namespace {

bool terminate(Pid pid) {
  const win::Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
  return process && TerminateProcess(process.get(), 1);
}

}  // namespace

bool kill_pid(Pid pid) {
  if (!pid_alive(pid)) return false;
  const auto captured = win::run_captured({"taskkill", "/PID", std::to_string(pid), "/T", "/F"},
                                          std::nullopt, std::nullopt, kToolTimeout);
  if (captured.outcome == win::Captured::Outcome::finished && captured.exit_code == 0) return true;
  // No taskkill, or one that knows no /T (wine's): the tree ends here, the
  // deepest first, so no child is left to a parent that is already gone.
  const auto below = descendants(pid);
  for (auto child = below.rbegin(); child != below.rend(); ++child) terminate(*child);
  return terminate(pid) || captured.outcome != win::Captured::Outcome::not_started;
}

}  // namespace tavrin::proc
