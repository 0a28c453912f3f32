// Progress of a long operator command on standard error, never on standard
// output (which carries the YAML result): on a terminal one line rewritten
// in place, step by step, and while one step takes long (a server that needs
// minutes to open its port) rewritten every few seconds with the time it has
// taken so far, so the operator sees the command is alive; elsewhere (a log,
// a pipe) one plain line a step.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/progress.h"

namespace tavrin::app::commands {

// How often a step that is still going is shown again on a terminal.
inline constexpr std::chrono::seconds PROGRESS_TICK{3};

// The line for a step that has taken `taken` so far: the step alone until a
// tick has passed, then "<step> — <whole seconds> s".
std::string progress_text(std::string_view step, std::chrono::steady_clock::duration taken,
                          std::chrono::milliseconds tick = PROGRESS_TICK);

class ProgressLine {
 public:
  // `terminal`: whether standard error is one (asked of the system when
  // absent); `tick`: how often a step still going is drawn again there.
  explicit ProgressLine(std::optional<bool> terminal = std::nullopt,
                        std::chrono::milliseconds tick = PROGRESS_TICK);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  // Ends a line rewritten in place, so what follows starts on its own.
  ~ProgressLine();

  // The callback for the operation; valid while this object lives.
  StepProgress sink();

 private:
  void show(std::string_view step);
  void draw(const std::string& text);  // with the lock held
  void keep_showing();  // the ticker thread

  bool terminal_;
  std::chrono::milliseconds tick_;
  bool shown_ = false;
  std::size_t width_ = 0;  // of the line shown last
  std::string step_;
  std::chrono::steady_clock::time_point since_{};
  bool ending_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread ticker_;
};

}  // namespace tavrin::app::commands
