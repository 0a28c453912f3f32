#include "core/paths.h"
#include "core/transport.h"
#include "install/model_store.h"
#include "operations/server_setup.h"
#include "sources/onec_configs.h"
#include "stack/binding.h"
#include "stack/env_file.h"
#include "stack/naming.h"
#include "stack/registry.h"
#include "stack/restart_advice.h"

namespace tavrin::operations {
namespace {

// Points the server at its staged embedding model through its .env, which it
// loads from its working directory however it is launched; without a staged
// model it would download one on first use, which the answer says.
Value wire_embedding_model(const Runtime& runtime, const stack::ServerEntry& entry) {
  if (entry.embedding_model.empty()) return Value::object();
  const std::string& key = entry.embedding_model;
  const auto path = install::resolve_for(runtime.layout, key);
  if (!path) {
    return {{"embedding_model", key},
            {"embedding_model_staged", false},
            {"note", key + " not staged under " + path_to_utf8(runtime.layout.models_dir()) + " — " + entry.name +
                         " will try to download it from Hugging Face on first use; stage it with "
                         "provision_bundle(base_url=...) or stage_model()"}};
  }
  stack::env_file::upsert(runtime.layout.server_dir(entry.name) / ".env", "MCP_EMBEDDING_MODEL", *path);
  return {{"embedding_model", key}, {"embedding_model_staged", true}, {"embedding_model_path", *path}};
}

}  // namespace

Value configure_onec(const Runtime& runtime, const ConfigureRequest& request) {
  const auto config_file = runtime.layout.onec_configs_yaml();
  const Settings& settings = runtime.settings;
  const Value document = sources::update_onec_configs(config_file, [&](Value& document) {
    // Only what is missing: an operator's port or host stays as it is.
    if (!document.contains("transport")) document["transport"] = std::string(transport_name(stack::server_transport(settings)));
    if (!document.contains("host")) document["host"] = stack::bind_host(settings);
    if (!document.contains("port")) document["port"] = *stack::port_for(settings, "onec");
    if (!document.contains("configs")) document["configs"] = Value::array();
    if (request.rag) document["rag"] = *request.rag;
  });

  Value result = {{"name", request.name},
                  {"config_file", path_to_utf8(config_file)},
                  {"rag", document.contains("rag") ? document["rag"] : Value(true)},
                  {"configs", sources::entries_of(document).size()}};
  result.update(wire_embedding_model(runtime, *stack::get("onec")));
  result.update(stack::restart_note(runtime, "onec", {}));
  return ok_result(result);
}

}  // namespace tavrin::operations
