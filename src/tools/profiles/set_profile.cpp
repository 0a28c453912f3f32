#include "tools/profiles/family.h"

namespace tavrin::tools {
namespace {

operations::ProfileInput input_of(const Args& args) {
  operations::ProfileInput input;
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
          [](const Runtime& runtime, const Args& args) { return operations::set_profile(runtime, input_of(args)); },
          {.effect = Effect::changes,
           .stop = never_stopped("it rewrites the secret store"),
           .needs = Needs::nothing,
           .title = "Create or update a credential profile",
           .idempotent = true,
           .classes = set_profile_classes(),
           .outputs = {{"name", OutputType::text}, {"action", OutputType::text}, {"profile", OutputType::mapping}}}};
}

}  // namespace tavrin::tools
