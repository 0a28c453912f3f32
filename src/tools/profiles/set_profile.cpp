#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "core/errors.h"

#include "tools/profiles/family.h"
#include "tools/rowline_note.h"

namespace tavrin::tools {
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

ProfileInput input_of(const Args& args) {
  ProfileInput input;
  input.name = args.text("name");
  for (const auto& field : PROFILE_FIELDS)
    if (auto value = args.optional_text(std::string(field.name))) input.texts.emplace(field.name, std::move(*value));
  input.replace = args.flag("replace");
  input.credentials_from = args.optional_text("credentials_from");
  if (args.present("production")) input.production = args.flag("production");
  return input;
}

std::vector<Param> set_profile_params() {
  std::vector<Param> params{{"name", ParamType::text, "Profile name; other tools take it as their 'profile'", true}};
  for (const auto& field : PROFILE_FIELDS)
    params.push_back({std::string(field.name), ParamType::text, std::string(field.help)});
  params.push_back({"replace", ParamType::boolean,
                    "Overwrite the whole profile instead of merging into it (a stored production mark is kept"
                    " unless production is given)",
                    false, false});
  params.push_back({"credentials_from", ParamType::text,
                    "Take the logins and passwords not given here from this stored profile (nothing is echoed)"});
  params.push_back({"production", ParamType::boolean,
                    "Mark this as the working base: build/run/load tools then refuse to execute on it without"
                    " confirm_production=true. Omit to leave the mark as it is"});
  return params;
}

// Every field lands in a later command line of 1cv8, ibcmd or rac, except the
// passwords (never echoed, masked in the answer) and the note.
std::vector<ParamClass> set_profile_classes() {
  std::vector<ParamClass> classes{{"credentials_from", ValueClass::plain_name}};
  for (const auto& field : PROFILE_FIELDS) {
    ValueClass value_class = ValueClass::platform_value;
    if (is_secret(field)) {
      value_class = ValueClass::secret;
    } else if (field.name == "file") {
      value_class = ValueClass::path;
    } else if (field.name == "note") {
      value_class = ValueClass::free_text;
    } else if (field.name == "kind" || field.name == "dbms" || field.name == "test_copy_of") {
      value_class = ValueClass::plain_name;
    }
    classes.push_back({std::string(field.name), value_class});
  }
  return classes;
}

}  // namespace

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

Tool set_profile_tool() {
  return {"set_profile",
          "Create or update a credential profile (1C infobase, cluster and DBMS logins) that other tools take by"
          " name. Merges into the stored profile by default: fields not given, or given empty, keep their stored"
          " values; replace=true overwrites the whole profile but keeps a production mark. credentials_from copies"
          " the logins and passwords not given here from another profile without echoing them. Secrets are never"
          " returned. A human should type passwords on the host with 'mcp-tavrin profile set' rather than pass"
          " them here.",
          set_profile_params(),
          false,
          [](const Runtime& runtime, const Args& args) { return set_profile(runtime, input_of(args)); },
          {.effect = Effect::changes,
           .stop = never_stopped("it rewrites the secret store"),
           .needs = Needs::nothing,
           .title = "Create or update a credential profile",
           .idempotent = true,
           .classes = set_profile_classes(),
           .outputs = {{"name", OutputType::text}, {"action", OutputType::text}, {"profile", OutputType::mapping}}}};
}

}  // namespace tavrin::tools
