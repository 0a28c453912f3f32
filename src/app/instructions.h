// The instructions text every client receives on connecting: twelve
// paragraphs, the stack root named in the first.
#pragma once

#include <string>

namespace tavrin::app {

std::string instructions(const std::string& stack_root);

}  // namespace tavrin::app
