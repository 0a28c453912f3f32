#include "onec/window_probe.h"

// No windows to look at off Windows: a watched run simply waits for the
// process or its time limit.

namespace tavrin::onec {

std::vector<WindowRow> window_rows(proc::Pid) { return {}; }
std::vector<Dialog> dialogs(proc::Pid) { return {}; }
std::vector<DialogText> dialog_text(proc::Pid) { return {}; }
int confirm_security_warning(proc::Pid, std::string_view) { return 0; }
bool press_enter(WindowHandle) { return false; }

}  // namespace tavrin::onec
