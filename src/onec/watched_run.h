// A 1C:Enterprise run that nobody sits in front of, watched for what would
// otherwise hang it: a modal dialog. The run's windows are looked at every
// poll; the platform's security warning about the processor this run opens is
// answered when asked (at most three times a run); any dialog that stays up
// longer than the dialog time-out ends the run, with the dialog's text in the
// answer and the whole process tree killed, so no 1cv8 is left holding a
// session of the base.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/profile.h"
#include "onec/command_result.h"
#include "onec/platform.h"
#include "onec/window_probe.h"
#include "proc/process_tree.h"

namespace tavrin::onec {

inline constexpr int MAX_CONFIRMATIONS = 3;

struct WatchSettings {
  std::chrono::duration<double> timeout = std::chrono::seconds(7200);
  bool execute = true;
  // How long a modal dialog may stay up; 0 leaves it to `timeout`.
  std::chrono::duration<double> dialog_timeout = std::chrono::seconds(30);
  bool confirm_security_warning = false;
  std::chrono::duration<double> poll = std::chrono::milliseconds(500);
};

// Runs `epf` in 1C:Enterprise watched. A build without 1cv8, an unusable
// profile or a missing executable throw OneCError; everything that happens
// once the run started is in the result.
CommandResult run_enterprise_watched(const PlatformInstall& platform, const ProfileRecord& profile,
                                     const std::filesystem::path& epf, const std::string& c_param = {},
                                     const std::optional<std::filesystem::path>& out_log = std::nullopt,
                                     const WatchSettings& settings = {},
                                     WindowProbe& probe = system_window_probe());

// ---- The loop itself, over what it needs of the world ----------------------

// The started process, as the loop sees it.
class WatchedProcess {
 public:
  virtual ~WatchedProcess() = default;
  virtual proc::Pid pid() const = 0;
  // The exit code once it has exited; never waits.
  virtual std::optional<int> exit_code() = 0;
  virtual std::vector<proc::Victim> kill() = 0;
  // Lets go without ending anything it started to keep running.
  virtual void release() = 0;
};

class WatchClock {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~WatchClock() = default;
  virtual Clock::time_point now() { return Clock::now(); }
  virtual void sleep(std::chrono::duration<double> pause);
};

struct WatchRequest {
  std::string display;                              // the command as shown
  std::optional<std::filesystem::path> log_file{};  // read back after the run
  std::string confirm_file{};                       // the processor's file name
};

// Watches the started process to its end (steps after the start), then ends
// or releases it and gives the executed result with the watch's details.
CommandResult watch(WatchedProcess& process, WindowProbe& probe, WatchClock& clock, const WatchSettings& settings,
                    const WatchRequest& request);

// "[<title>] <text with whitespace runs collapsed>" per dialog, each cut to
// 500 characters, joined by " | "; a sentence saying nothing could be read
// when there are none.
std::string dialog_summary(const std::vector<DialogText>& dialogs);

}  // namespace tavrin::onec
