#include "install/build_version.h"

#include <cstddef>

namespace tavrin::version {
namespace {

// The version sits in a marked, fixed-size slot of the executable's data:
// the marker, the version, then NUL bytes to the end. A release stamps its
// version into the executable the suite has already tested
// (scripts/stamp-version.py) instead of compiling it again, so what ships is
// byte for byte what was checked, bar the slot. The marker occurs nowhere
// else in the program; the stamp refuses an executable where it does not
// occur exactly once.
#define TAVRIN_VERSION_MARKER "mcp-tavrin:version-slot:"
constexpr std::size_t kMarkerSize = sizeof(TAVRIN_VERSION_MARKER) - 1;
constexpr std::size_t kVersionCapacity = 64;
static_assert(sizeof(TAVRIN_BUILD_VERSION) - 1 <= kVersionCapacity, "the version does not fit its slot");

// volatile: the compiler must read the bytes that are in the file at run
// time, not the initialiser it saw, since the stamp changes them after linking.
volatile char version_slot[kMarkerSize + kVersionCapacity + 1] = TAVRIN_VERSION_MARKER TAVRIN_BUILD_VERSION;

}  // namespace

std::string compiled_version() {
  std::string text;
  for (std::size_t i = kMarkerSize; i < sizeof(version_slot) && version_slot[i] != '\0'; ++i)
    text.push_back(version_slot[i]);
  return text;
}

}  // namespace tavrin::version
