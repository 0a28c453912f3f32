// The last step before any tool's answer leaves the program: every secret
// value this stack knows is masked wherever it sits in the answer, under any
// key, in nested mappings and lists, and in the keys themselves. A tool that
// echoes a program's output, a log or a file it was asked to read cannot leak
// a password, the store key or a token through its answer.
#pragma once

#include <string>
#include <vector>

#include "core/yaml_result.h"

namespace tavrin::tools {

// The answer with every occurrence of each value (longest first, as `scrub`
// takes them) replaced by the mask. The number of distinct values found is
// added to `found` when given.
Value mask_answer(Value answer, const std::vector<std::string>& secrets, std::size_t* found = nullptr);

}  // namespace tavrin::tools
