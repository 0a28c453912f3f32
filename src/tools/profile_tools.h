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
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/tool.h"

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

std::string list_profiles();
std::string describe_profile(const std::string& name);
std::string set_profile(const ProfileInput& input);
// The same answer as a mapping (`status` first), for callers that read it.
nlohmann::ordered_json set_profile_result(const ProfileInput& input);
std::string delete_profile(const std::string& name);

// The four tools with their declared parameters, in registration order.
std::vector<mcp::ToolSpec> profile_tools();

}  // namespace tavrin::tools
