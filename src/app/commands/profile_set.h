// The operator command `profile set`: the owner of the server types a
// password on the host instead of dictating it to an agent. The command owns
// only the input (hidden prompts, standard input lines) and the diagnostics
// (key help, next steps); the write itself is the `set_profile` tool's.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "app/cli.h"
#include "core/profile.h"
#include "runtime/runtime.h"

namespace tavrin {

// A secret the command may ask for: the record field, the login it belongs
// to, the prompt, and the option that reads it from standard input.
struct PasswordField {
  std::string_view field;
  std::string_view partner;
  std::string_view prompt;
  std::string_view flag;
};

// The secret fields of a profile, in record order, which is the order they
// are served in, so several stdin flags read their lines in this order.
inline constexpr auto PASSWORD_FIELDS = [] {
  constexpr auto secrets = profile_fields_where<is_secret>();
  std::array<PasswordField, secrets.size()> fields{};
  for (std::size_t at = 0; at < secrets.size(); ++at) {
    const auto& password = *secrets[at].password;
    fields[at] = {secrets[at].name, password.login, password.prompt, password.stdin_flag};
  }
  return fields;
}();

// Runs the command on the runtime and gives its exit code: 0 saved, 1
// refused, 3 the store cannot be opened.
int run_profile_set(const app::CommandLine& command, const Runtime& runtime);

// What to tell an operator whose store did not open: the store's message, the
// account, the backend, the store file and the ways out.
std::string key_help(const Runtime& runtime, std::string_view store_message);

}  // namespace tavrin
