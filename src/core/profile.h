// A credential profile as every layer sees it: a mapping of field name to
// value, in the order the fields were first set. The store encrypts it, the
// 1C runners read their connection and logins from it, the tools edit it.
// Its text fields are declared once, in PROFILE_FIELDS; the lists the tools
// and the operator command need are picked from that table.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavrin {

using ProfileRecord = nlohmann::ordered_json;

// A field as text: a string as it is, another value as its JSON text, an
// absent or null field (or a record that is not a mapping) as "".
std::string field_text(const ProfileRecord& profile, std::string_view field);

// What the operator command `profile set` needs of a secret field: the login
// it belongs to, the prompt it asks with and the option that reads it from
// standard input instead.
struct PasswordPrompt {
  std::string_view login;
  std::string_view prompt;
  std::string_view stdin_flag;
};

// One text field of a profile record.
struct ProfileField {
  std::string_view name{};
  // A login or password: what `credentials_from` copies from another profile.
  bool credential = false;
  // Present for a secret: a password, typed on the host rather than passed on.
  std::optional<PasswordPrompt> password{};
  // The description of the `set_profile` argument of the same name.
  std::string_view help{};
};

// Every text field, in record order (the `production` mark is no text and is
// kept apart).
inline constexpr std::array<ProfileField, 15> PROFILE_FIELDS = {{
    {"kind", false, std::nullopt, "'file' (file infobase) or 'server' (infobase on a 1C cluster)"},
    {"file", false, std::nullopt, "Directory of a file infobase (kind=file)"},
    {"srvr", false, std::nullopt, "Cluster server, host or host:port (kind=server)"},
    {"ref", false, std::nullopt, "Infobase name on the cluster (kind=server)"},
    {"ib_user", true, std::nullopt, "1C infobase user"},
    {"ib_password", true, PasswordPrompt{"ib_user", "Пароль пользователя ИБ", "--ib-password-stdin"},
     "Password of the infobase user. Prefer the operator command 'profile set' on the host: a password given here"
     " passes through the model and stays in the transcript"},
    {"cluster_user", true, std::nullopt, "1C cluster administrator (for rac)"},
    {"cluster_password", true,
     PasswordPrompt{"cluster_user", "Пароль администратора кластера", "--cluster-password-stdin"},
     "Password of the cluster administrator"},
    {"dbms", false, std::nullopt, "DBMS kind for native backups: 'postgresql' or 'mssql'"},
    {"db_host", false, std::nullopt, "DBMS host"},
    {"db_name", false, std::nullopt, "Database name on the DBMS"},
    {"db_user", true, std::nullopt, "DBMS user"},
    {"db_password", true, PasswordPrompt{"db_user", "Пароль пользователя СУБД", "--db-password-stdin"},
     "DBMS password"},
    {"note", false, std::nullopt, "Free-text description"},
    {"test_copy_of", false, std::nullopt,
     "Name of the profile this base was copied from; marks it as a test copy that ext_verify may load into"},
}};

constexpr bool is_credential(const ProfileField& field) { return field.credential; }
constexpr bool is_secret(const ProfileField& field) { return field.password.has_value(); }

// The fields `keep` picks, in record order.
template <bool (*keep)(const ProfileField&)>
constexpr auto profile_fields_where() {
  constexpr auto count = static_cast<std::size_t>(std::count_if(PROFILE_FIELDS.begin(), PROFILE_FIELDS.end(), keep));
  std::array<ProfileField, count> picked{};
  std::copy_if(PROFILE_FIELDS.begin(), PROFILE_FIELDS.end(), picked.begin(), keep);
  return picked;
}

// The place of a field in PROFILE_FIELDS; nothing for a name that is none.
constexpr std::optional<std::size_t> profile_field_index(std::string_view name) {
  for (std::size_t at = 0; at < PROFILE_FIELDS.size(); ++at)
    if (PROFILE_FIELDS[at].name == name) return at;
  return std::nullopt;
}

}  // namespace tavrin
