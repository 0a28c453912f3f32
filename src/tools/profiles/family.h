// The credential profile tools: list, describe, set and delete named 1C and
// DBMS logins in the encrypted store. Secrets go in by name and never come
// back out: every answer shows the redacted record. What `set_profile` writes
// is decided in operations/profile_write.h, which the operator's `profile set`
// command runs too.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/profile.h"
#include "operations/profile_write.h"
#include "tools/tool.h"

namespace tavrin::tools {

Value list_profiles(const Runtime& runtime);
Value describe_profile(const Runtime& runtime, const std::string& name);
Value delete_profile(const Runtime& runtime, const std::string& name);

Tool list_profiles_tool();
Tool describe_profile_tool();
Tool set_profile_tool();
Tool delete_profile_tool();

// In registration order.
Family profile_tools();

}  // namespace tavrin::tools
