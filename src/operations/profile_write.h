// The one write path of a credential profile, shared by the `set_profile`
// tool and the operator's `profile set` command, so merging, the production
// mark, audit and the rowline note are decided only here. Secrets go in by
// name and never come back out: the answer shows the redacted record.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/profile.h"
#include "core/yaml_result.h"
#include "runtime/runtime.h"

namespace tavrin::operations {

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

Value set_profile(const Runtime& runtime, const ProfileInput& input);

// "no such profile: '<name>'"
std::string no_such_profile(const std::string& name);

}  // namespace tavrin::operations
