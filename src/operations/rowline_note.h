// What the profile tools ask about a running `rowline` after a profile's
// logins or passwords changed: extra result keys saying whether that server
// still holds the previous credentials and how it gets the new ones.
#pragma once

#include <string>

#include "core/yaml_result.h"
#include "runtime/runtime.h"
#include "stack/restart_advice.h"

namespace tavrin::operations {

// The keys to add to `set_profile`'s result (`rowline_reload_required` or
// `rowline_restart_required`, and `rowline_note`), or an empty mapping.
inline Value rowline_note(const Runtime& runtime, const std::string& profile) {
  return stack::rowline_credentials_note(runtime, profile);
}

}  // namespace tavrin::operations
