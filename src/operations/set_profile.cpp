#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "core/errors.h"

#include "operations/profile_write.h"
#include "operations/rowline_note.h"

namespace tavrin::operations {
namespace {

constexpr std::string_view kKinds[] = {"file", "server"};
constexpr std::string_view kDbmsKinds[] = {"postgresql", "mssql"};

template <std::size_t N>
bool one_of(const std::string& value, const std::string_view (&allowed)[N]) {
  return std::find(std::begin(allowed), std::end(allowed), value) != std::end(allowed);
}

// A value that means something once stored: not absent, empty or false.
bool carries_value(const Value& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return true;
}

// The fields to write, in record order; absent arguments are null, and
// `production` appears only when given.
Value field_mapping(const ProfileInput& input) {
  for (const auto& [name, value] : input.texts)
    if (!profile_field_index(name)) throw InternalError(fmt::format("'{}' is no text field of a profile", name));
  Value fields = Value::object();
  for (const auto& field : PROFILE_FIELDS) {
    const auto value = input.text(field.name);
    fields[std::string(field.name)] = value ? Value(*value) : Value(nullptr);
  }
  if (input.production) fields["production"] = *input.production;
  return fields;
}

// Fills every absent login or password from the source profile; gives the
// names of the fields so taken, sorted.
std::vector<std::string> copy_credentials(const Value& source, Value& fields) {
  std::vector<std::string> copied;
  for (const auto& credential : CREDENTIAL_FIELDS) {
    const std::string field(credential.name);
    const auto found = source.find(field);
    if (found == source.end() || !carries_value(*found)) continue;
    if (!fields[field].is_null()) continue;  // an argument given, even empty, wins
    fields[field] = *found;
    copied.push_back(field);
  }
  std::sort(copied.begin(), copied.end());
  return copied;
}

std::vector<std::string> fields_with_values(const Value& fields) {
  std::vector<std::string> names;
  for (const auto& [field, value] : fields.items())
    if (carries_value(value)) names.push_back(field);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::optional<std::string> ProfileInput::text(std::string_view field) const {
  const auto found = texts.find(field);
  if (found == texts.end()) return std::nullopt;
  return found->second;
}

std::string no_such_profile(const std::string& name) { return fmt::format("no such profile: '{}'", name); }

Value set_profile(const Runtime& runtime, const ProfileInput& input) {
  const auto kind = input.text("kind");
  if (kind && !one_of(*kind, kKinds)) return error_result("kind must be 'file' or 'server'");
  const auto dbms = input.text("dbms");
  if (dbms && !one_of(*dbms, kDbmsKinds)) return error_result("dbms must be 'postgresql' or 'mssql'");

  const SecretStore& store = runtime.secrets;
  std::optional<ProfileRecord> source;
  if (input.credentials_from) {
    source = store.get(*input.credentials_from);
    if (!source) return error_result("credentials_from: " + no_such_profile(*input.credentials_from));
  }

  Value fields = field_mapping(input);
  std::vector<std::string> copied;
  if (source) copied = copy_credentials(*source, fields);

  // A store that cannot be opened fails the call here, before anything is
  // written: the operator has to see the store's own message.
  store.check_access();
  const auto existing = store.get(input.name);

  // Overwriting a profile must never silently drop its working-base mark.
  if (input.replace && !input.production && existing && existing->contains("production") &&
      !existing->at("production").is_null())
    fields["production"] = existing->at("production");

  ProfileRecord stored;
  try {
    stored = store.set(input.name, fields, input.replace);
  } catch (const std::exception& failure) {
    runtime.audit.record("set_profile", {{"name", input.name}}, "error", failure.what());
    return error_result(failure.what());
  }

  const char* action = existing ? "updated" : "created";
  Value audit_args = {{"name", input.name}, {"fields", fields_with_values(fields)}};
  if (input.credentials_from) audit_args["credentials_from"] = *input.credentials_from;
  if (input.production) audit_args["production"] = *input.production;
  runtime.audit.record("set_profile", audit_args, "ok", action);

  Value result = {{"name", input.name}, {"action", action}, {"profile", std::move(stored)}};
  if (input.credentials_from) {
    result["credentials_from"] = *input.credentials_from;
    result["credentials_copied"] = copied;
  }
  if (carries_value(fields["ib_user"]) || carries_value(fields["ib_password"]) || input.replace) {
    try {
      const Value note = rowline_note(runtime, input.name);
      for (const auto& [key, value] : note.items()) result[key] = value;
    } catch (...) {
      // The note only informs; it never fails a profile change that is already written.
    }
  }
  return ok_result(result);
}

}  // namespace tavrin::operations
