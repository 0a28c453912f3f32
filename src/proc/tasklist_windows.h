// Reading the answer of `tasklist /FI "PID eq <pid>" /NH`: a table row of the
// process when it runs, a localised "no tasks" notice when it does not. The
// id is looked for as a whole field, so pid 12 is not found in a row of 3124.
#pragma once

#include <string>
#include <string_view>

#include "proc/process.h"

namespace tavrin::proc::win {

inline bool tasklist_lists(std::string_view output, Pid pid) {
  const std::string id = std::to_string(pid);
  constexpr std::string_view kBlank = " \t\r\n";
  for (std::size_t at = output.find_first_not_of(kBlank); at != std::string_view::npos;) {
    const auto end = std::min(output.find_first_of(kBlank, at), output.size());
    if (output.substr(at, end - at) == id) return true;
    at = output.find_first_not_of(kBlank, end);
  }
  return false;
}

}  // namespace tavrin::proc::win
