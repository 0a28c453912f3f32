/*
 * Blocks on a modal dialog and reports any other as shown.
 */
#include "dialog.h"

#include "common/faults.h"

namespace fake1cv8 {

bool show_dialog(const std::string&, const std::string&, bool modal) {
  if (modal) fake::hang_forever();
  return true;
}

}  // namespace fake1cv8
