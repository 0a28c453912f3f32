// Progress of a long operation told as it goes, one short line a step
// ("onec: deps"), for an operator watching the command line. Empty: nobody
// is watching. An MCP client gets its heartbeats from the tool layer instead.
#pragma once

#include <functional>
#include <string_view>

namespace tavrin {

using StepProgress = std::function<void(std::string_view)>;

inline void tell(const StepProgress& progress, std::string_view step) {
  if (progress) progress(step);
}

}  // namespace tavrin
