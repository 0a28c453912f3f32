// The variables of the process's own environment, as name and value pairs in
// UTF-8. Read anew on every call, so a change made by the process is seen.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tavrin::proc {

std::vector<std::pair<std::string, std::string>> environment_variables();

}  // namespace tavrin::proc
