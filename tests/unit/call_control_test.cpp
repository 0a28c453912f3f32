// A call's control: questions answered in parts, a stop that ends a wait,
// and status lines that are only kept once masked.
#include "core/call_control.h"

#include <gtest/gtest.h>

#include <thread>

namespace tavrin {
namespace {

using namespace std::chrono_literals;

// Gives up after 2000 polls with a pause of at least 1 ms each, so a question that is never asked
// does not hang here; the caller's next check then reports it.
void until_asked(const CallControl& control, std::size_t count) {
  for (int i = 0; i < 2000 && control.open_questions().size() < count; ++i) std::this_thread::sleep_for(1ms);
}

TEST(CallControl, AnAskWaitsForEveryAnswerAndTakesThemInParts) {
  CallControl control;
  std::optional<Value> got;
  std::thread asking([&] { got = control.ask({{"first", 1}, {"second", 2}}); });
  until_asked(control, 2);
  // The answer to unasked matches no open question and is ignored: it does not appear in the final
  // result.
  EXPECT_TRUE(control.answer({{"first", "a"}, {"unasked", "x"}}));
  EXPECT_EQ(control.open_questions(), Value({{"second", 2}}));
  control.answer({{"second", "b"}});
  // got is written by the asking thread, so it may be read only after the join.
  asking.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, Value({{"first", "a"}, {"second", "b"}}));
  EXPECT_TRUE(control.open_questions().empty());
}

TEST(CallControl, AStopEndsAWaitAndIsSeenOnTheCallsThread) {
  auto control = std::make_shared<CallControl>();
  // Starts with a value, so an empty got at the end proves that ask returned nothing, and not that
  // the thread never reached it.
  std::optional<Value> got = Value("unset");
  bool seen = false;
  std::thread asking([&] {
    // Ties the control to this thread for as long as the scope lives. current_call and
    // stop_requested_here find it that way, without being passed anything.
    CallScope scope(control);
    got = current_call()->ask({{"q", 1}});
    seen = stop_requested_here();
  });
  until_asked(*control, 1);
  control->request_stop();
  asking.join();
  EXPECT_FALSE(got);
  EXPECT_TRUE(seen);
  EXPECT_FALSE(stop_requested_here()) << "outside the call nothing was asked to stop";
}

TEST(CallControl, AStatusLineIsKeptOnlyThroughTheMask) {
  CallControl control;
  // No mask is set yet, so the line is dropped instead of being stored for later.
  control.set_status("password secret-1");
  EXPECT_EQ(control.status(), "");
  // Replaces the 8 characters of secret-1. This works just for text that contains it, because
  // replace throws when find returns npos.
  control.set_mask([](std::string text) { return text.replace(text.find("secret-1"), 8, "***"); });
  control.set_status("password secret-1");
  EXPECT_EQ(control.status(), "password ***");
}

}  // namespace
}  // namespace tavrin
