// Progress of a long operator command on standard error, never on standard
// output (which carries the YAML result): on a terminal one line rewritten
// in place, step by step; elsewhere (a log, a pipe) one plain line a step.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/progress.h"

namespace tavrin::app::commands {

class ProgressLine {
 public:
  ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  // Ends a line rewritten in place, so what follows starts on its own.
  ~ProgressLine();

  // The callback for the operation; valid while this object lives.
  StepProgress sink();

 private:
  void show(std::string_view step);

  bool terminal_;
  bool shown_ = false;
  std::size_t width_ = 0;  // of the line shown last
};

}  // namespace tavrin::app::commands
