#include "app/commands/progress_line.h"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "app/terminal.h"

namespace tavrin::app::commands {

std::string progress_text(std::string_view step, std::chrono::steady_clock::duration taken,
                          std::chrono::milliseconds tick) {
  if (taken < tick) return std::string(step);
  return fmt::format("{} \xE2\x80\x94 {} s", step, std::chrono::duration_cast<std::chrono::seconds>(taken).count());
}

ProgressLine::ProgressLine(std::optional<bool> terminal, std::chrono::milliseconds tick)
    : terminal_(terminal.value_or(stderr_is_terminal())), tick_(tick) {
  // Only a terminal gets the line again: in a log every repetition would be
  // a line of its own.
  if (terminal_) ticker_ = std::thread([this] { keep_showing(); });
}

ProgressLine::~ProgressLine() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
  if (terminal_ && shown_) {
    std::fputs("\n", stderr);
    std::fflush(stderr);
  }
}

StepProgress ProgressLine::sink() {
  return [this](std::string_view step) { show(step); };
}

void ProgressLine::show(std::string_view step) {
  const std::lock_guard lock(mutex_);
  step_ = std::string(step);
  since_ = std::chrono::steady_clock::now();
  draw(step_);
}

void ProgressLine::keep_showing() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, tick_, [this] { return ending_; })) {
    const auto taken = std::chrono::steady_clock::now() - since_;
    if (shown_ && taken >= tick_) draw(progress_text(step_, taken, tick_));
  }
}

void ProgressLine::draw(const std::string& text) {
  std::fflush(stdout);
  const std::string shown = "# " + text;
  std::string line;
  if (terminal_) {
    // Back to the line's start and over the longer text before it with
    // blanks: no console escape, which an older Windows console would print.
    const std::size_t blanks = width_ > shown.size() ? width_ - shown.size() : 0;
    line = fmt::format("\r{}{:{}}", shown, "", blanks);
    width_ = shown.size();
  } else {
    line = shown + "\n";
  }
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  shown_ = true;
}

}  // namespace tavrin::app::commands
