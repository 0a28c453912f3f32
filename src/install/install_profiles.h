// Install profiles: the named sets of stack servers the installer puts on a
// host. They are not credential profiles (those hold infobase logins). Every
// profile gets the connector as well, last: it tunnels the others to the relay.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::install {

inline constexpr std::string_view CONNECTOR = "connector";

struct Profile {
  std::string_view name;
  std::string_view description;
  std::vector<std::string_view> servers;
  // Whether onec searches by meaning (and so needs an embedding model staged).
  bool rag = true;
  std::string_view note = "";

  // The servers without the connector, then the connector once.
  std::vector<std::string> components() const;
};

// The profiles, in the order they are offered.
std::span<const Profile> install_profiles();

// The profile of that name, or null.
const Profile* install_profile(std::string_view name);

std::vector<std::string> install_profile_names();

// "unknown install profile '<name>' (known: ['full', ...])", the names in order.
std::string unknown_profile_message(std::string_view name);

// name, description, components, rag, note.
nlohmann::ordered_json describe(const Profile& profile);

}  // namespace tavrin::install
