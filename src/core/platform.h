// The one place that asks which system this build is for. Logic that differs
// by a constant reads these; logic that differs by code lives in *_posix.cpp
// and *_windows.cpp files behind a shared header.
#pragma once

namespace tavrin {

#ifdef _WIN32
inline constexpr bool kWindowsHost = true;
#else
inline constexpr bool kWindowsHost = false;
#endif

}  // namespace tavrin
