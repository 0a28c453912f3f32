// The operating system's credential store of the current account: one secret
// text per service and user name (Secret Service on Linux, Credential Manager
// on Windows). Says only whether a secret was got or saved; deciding what a
// missing store or entry means is the key backends' business.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// The secret saved under the service and user name, or nothing when there is
// none or the credential store cannot be reached.
std::optional<std::string> keyring_get(std::string_view service, std::string_view user);

// Saves the secret under the service and user name, replacing any earlier one;
// false when the credential store cannot be reached or refuses.
bool keyring_set(std::string_view service, std::string_view user, std::string_view secret);

}  // namespace tavrin
