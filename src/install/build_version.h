// The version compiled into this executable.
#pragma once

#include <string>

namespace tavrin::version {

// The version the build was configured with (or a release stamped into the
// executable afterwards); empty only for an executable whose slot was blanked.
std::string compiled_version();

}  // namespace tavrin::version
