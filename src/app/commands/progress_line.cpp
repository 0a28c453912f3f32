#include "app/commands/progress_line.h"

#include <cstdio>
#include <string>

#include "app/terminal.h"

namespace tavrin::app::commands {

ProgressLine::ProgressLine() : terminal_(stderr_is_terminal()) {}

ProgressLine::~ProgressLine() {
  if (terminal_ && shown_) {
    std::fputs("\n", stderr);
    std::fflush(stderr);
  }
}

StepProgress ProgressLine::sink() {
  return [this](std::string_view step) { show(step); };
}

void ProgressLine::show(std::string_view step) {
  std::fflush(stdout);
  std::string line = "# " + std::string(step);
  if (terminal_) {
    // Back to the line's start and over the longer text before it with
    // blanks: no console escape, which an older Windows console would print.
    const std::size_t length = line.size();
    if (line.size() < width_) line.append(width_ - line.size(), ' ');
    width_ = length;
    line.insert(0, "\r");
  } else {
    line += '\n';
  }
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  shown_ = true;
}

}  // namespace tavrin::app::commands
