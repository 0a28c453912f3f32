// The UTF-8 and UTF-16 conversions (core/wide_windows.h) under the names the
// Windows half of the process layer and its users call them by.
#pragma once

#include "core/wide_windows.h"

namespace tavrin::proc::win {

using tavrin::win::narrow;
using tavrin::win::widen;

}  // namespace tavrin::proc::win
