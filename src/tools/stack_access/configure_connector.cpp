/*
 * Stores the relay address and the connector's token in its config file and answers with the
 * redacted config. The file is written first, then the call is audited with both values masked,
 * and the answer is built last. An exception from the write therefore ends the call before
 * anything is recorded.
 */
#include "core/url_credentials.h"
#include "operations/connector_notes.h"
#include "stack/connector_config.h"
#include "tools/stack_access/family.h"

namespace tavrin::tools {

Value configure_connector(const Runtime& runtime, const std::optional<std::string>& relay_url,
                          const std::optional<std::string>& token) {
  const auto file = runtime.layout.connector_config();
  stack::connector_config::set_relay(file, relay_url, token);
  // The token is a secret: the audit log learns only that one was passed.
  // An empty text sets nothing, so it is recorded as no value at all.
  const bool has_url = relay_url && !relay_url->empty();
  const bool has_token = token && !token->empty();
  runtime.audit.record("configure_connector",
                       {{"relay_url", has_url ? Value(mask_url_credentials(*relay_url)) : Value(nullptr)},
                        {"token", has_token ? Value("***") : Value(nullptr)}});
  // Taken from the file after set_relay, so the answer shows the config as it now stands and not
  // just the arguments of this call.
  return ok_result({{"config", stack::connector_config::redacted(file)},
                    {"restart_required", operations::connector_restart_note(runtime)}});
}

Tool configure_connector_tool() {
  return {"configure_connector",
          "Set the relay's tunnel address and the connector's token (each only when given); the token is stored "
          "owner-only and never shown. Takes effect when the connector restarts.",
          {{"relay_url", ParamType::text, "The relay's tunnel endpoint, wss://<relay host>/tunnel"},
           {"token", ParamType::text, "The token that admits this connector to the relay"}},
          false,
          [](const Runtime& runtime, const Args& args) {
            return configure_connector(runtime, args.optional_text("relay_url"), args.optional_text("token"));
          },
          {.effect = Effect::changes,
           .stop = never_stopped("it rewrites the connector's configuration"),
           .needs = Needs::nothing,
           .title = "Configure the connector",
           .idempotent = true,
           .classes = {{"relay_url", ValueClass::free_text}, {"token", ValueClass::secret}},
           .outputs = {{"config", OutputType::mapping}}}};
}

}  // namespace tavrin::tools
