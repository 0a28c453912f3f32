// The credential profile tools: list, describe, set and delete named 1C and
// DBMS logins in the encrypted store. Secrets go in by name and never come
// back out: every answer shows the redacted record. `set_profile` is also the
// one write path of the operator's `profile set` command, so merging, the
// production mark, audit and the rowline note are decided only here.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "tools/tool.h"

namespace tavrin::tools {

// The arguments of `set_profile`. Every text is absent unless given; an
// explicit empty text counts as given (and is then skipped by the store).
struct ProfileInput {
  std::string name{};
  std::optional<std::string> kind{};
  std::optional<std::string> file{};
  std::optional<std::string> srvr{};
  std::optional<std::string> ref{};
  std::optional<std::string> ib_user{};
  std::optional<std::string> ib_password{};
  std::optional<std::string> cluster_user{};
  std::optional<std::string> cluster_password{};
  std::optional<std::string> dbms{};
  std::optional<std::string> db_host{};
  std::optional<std::string> db_name{};
  std::optional<std::string> db_user{};
  std::optional<std::string> db_password{};
  std::optional<std::string> note{};
  std::optional<std::string> test_copy_of{};
  bool replace = false;
  std::optional<std::string> credentials_from{};
  std::optional<bool> production{};
};

// The logins and passwords, in record order: what `credentials_from` copies.
inline constexpr std::array<std::string_view, 6> CREDENTIAL_FIELDS = {
    "ib_user", "ib_password", "cluster_user", "cluster_password", "db_user", "db_password"};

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
