// The operator command `profile set`: the owner of the server types a
// password on the host instead of dictating it to an agent. The command owns
// only the input (hidden prompts, standard input lines) and the diagnostics
// (key help, next steps); the write itself is the `set_profile` tool's.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "app/cli.h"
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

// In the order they are served, so several stdin flags read their lines in
// this order.
inline constexpr std::array<PasswordField, 3> PASSWORD_FIELDS = {{
    {"ib_password", "ib_user", "Пароль пользователя ИБ", "--ib-password-stdin"},
    {"cluster_password", "cluster_user", "Пароль администратора кластера", "--cluster-password-stdin"},
    {"db_password", "db_user", "Пароль пользователя СУБД", "--db-password-stdin"},
}};

// Runs the command on the runtime and gives its exit code: 0 saved, 1
// refused, 3 the store cannot be opened.
int run_profile_set(const app::CommandLine& command, const Runtime& runtime);

// What to tell an operator whose store did not open: the store's message, the
// account, the backend, the store file and the ways out.
std::string key_help(const Runtime& runtime, std::string_view store_message);

}  // namespace tavrin
