// The credential profile tools: list, describe, set and delete named 1C and
// DBMS logins in the encrypted store. Secrets go in by name and never come
// back out: every answer shows the redacted record. `set_profile` is also the
// one write path of the operator's `profile set` command, so merging, the
// production mark, audit and the rowline note are decided only here.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/profile.h"
#include "tools/tool.h"

namespace tavrin::tools {

// The arguments of `set_profile`. Every text is absent unless given; an
// explicit empty text counts as given (and is then skipped by the store).
struct ProfileInput {
  std::string name{};
  // The text fields given, by name (each one of PROFILE_FIELDS; another name
  // is an InternalError of the caller).
  std::map<std::string, std::string, std::less<>> texts{};
  bool replace = false;
  std::optional<std::string> credentials_from{};
  std::optional<bool> production{};

  // The text given for a field; nothing when it was not given.
  std::optional<std::string> text(std::string_view field) const;
};

// The logins and passwords, in record order: what `credentials_from` copies.
inline constexpr auto CREDENTIAL_FIELDS = profile_fields_where<is_credential>();

Value list_profiles(const Runtime& runtime);
Value describe_profile(const Runtime& runtime, const std::string& name);
Value set_profile(const Runtime& runtime, const ProfileInput& input);
Value delete_profile(const Runtime& runtime, const std::string& name);

Tool list_profiles_tool();
Tool describe_profile_tool();
Tool set_profile_tool();
Tool delete_profile_tool();

// "no such profile: '<name>'"
std::string no_such_profile(const std::string& name);

// In registration order.
Family profile_tools();

}  // namespace tavrin::tools
