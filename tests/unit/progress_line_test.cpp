#include "app/commands/progress_line.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace tavrin::app::commands {
namespace {

using std::chrono::seconds;

TEST(ProgressText, AStepShowsHowLongItHasTakenOnceATickHasPassed) {
  const struct {
    std::chrono::steady_clock::duration taken;
    std::string shown;
  } cases[] = {
      {seconds(0), "onec: start"},
      {PROGRESS_TICK - std::chrono::milliseconds(1), "onec: start"},
      {PROGRESS_TICK, "onec: start \xE2\x80\x94 3 s"},
      {seconds(241), "onec: start \xE2\x80\x94 241 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(progress_text("onec: start", c.taken), c.shown);
}

// A step that outlasts a tick is drawn again on a terminal, in place, with
// the time it has taken; a log gets each step once, as a line of its own.
TEST(ProgressLineOutput, ATerminalSeesALongStepAgainAndALogOnlyOnce) {
  const std::chrono::milliseconds tick(100);
  for (const bool terminal : {true, false}) {
    testing::internal::CaptureStderr();
    {
      ProgressLine line(terminal, tick);
      const auto sink = line.sink();
      sink("onec: start");
      std::this_thread::sleep_for(tick * 4);
    }
    const std::string shown = testing::internal::GetCapturedStderr();
    if (terminal) {
      EXPECT_EQ(shown.rfind("\r# onec: start", 0), 0U) << shown;
      EXPECT_NE(shown.find("\r# onec: start \xE2\x80\x94 0 s"), std::string::npos) << shown;
      EXPECT_TRUE(shown.ends_with("\n")) << shown;
    } else {
      EXPECT_EQ(shown, "# onec: start\n");
    }
  }
}

}  // namespace
}  // namespace tavrin::app::commands
