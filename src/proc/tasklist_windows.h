// Reading the answer of `tasklist /FI "PID eq <pid>" /NH`: a table row of the
// process when it runs, a localised "no tasks" notice when it does not. The
// id is looked for as a whole field, so pid 12 is not found in a row of 3124.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "core/text.h"
#include "proc/process.h"

namespace tavrin::proc::win {

inline bool tasklist_lists(std::string_view output, Pid pid) {
  const std::string id = std::to_string(pid);
  const auto fields = split_words(output);
  return std::find(fields.begin(), fields.end(), id) != fields.end();
}

}  // namespace tavrin::proc::win
