#pragma once
// The windows a script of the fake 1cv8 can show, laid out as the platform
// lays out its own: a main frame of class V8TopLevelFrameSDI and a dialog of
// class V8TopLevelFrameSDIsec owned by it. A modal dialog disables its frame;
// a non-modal one leaves the frame enabled. Enter posted to the dialog closes
// it. Off Windows there is no screen: a modal dialog waits for good (nobody
// can answer it), a non-modal one is not shown at all.

#include <string>

namespace fake1cv8 {

// Shows the dialog and returns once it was closed; false when no window
// could be made (no desktop).
bool show_dialog(const std::string& title, const std::string& text, bool modal);

}  // namespace fake1cv8
