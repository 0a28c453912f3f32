// The credential store on Linux: the Secret Service over D-Bus, through
// libsecret. Items carry the attributes "service" and "username" under the
// generic schema, so `secret-tool lookup service <s> username <u>` finds them.
#include "secrets/keyring.h"

#include <string>

#include <libsecret/secret.h>

#include "core/logging.h"

namespace tavrin {
namespace {

const SecretSchema* schema() {
  static const SecretSchema generic = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &generic;
}

// Only the reason is logged, never a secret.
void log_failure(std::string_view what, GError* error) {
  log::get(log::kSecrets)->debug("OS keyring {}: {}", what, error ? error->message : "unknown failure");
  if (error) g_error_free(error);
}

}  // namespace

std::optional<std::string> keyring_get(std::string_view service, std::string_view user) {
  const std::string service_text(service);
  const std::string user_text(user);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service_text.c_str(),
                                              "username", user_text.c_str(), nullptr);
  if (error) {
    log_failure("lookup failed", error);
    return std::nullopt;
  }
  if (!secret) return std::nullopt;
  std::string value(secret);
  secret_password_free(secret);
  return value;
}

bool keyring_set(std::string_view service, std::string_view user, std::string_view secret) {
  const std::string service_text(service);
  const std::string user_text(user);
  const std::string secret_text(secret);
  const std::string label = "Password for '" + user_text + "' on '" + service_text + "'";
  GError* error = nullptr;
  const gboolean saved =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret_text.c_str(), nullptr,
                                 &error, "service", service_text.c_str(), "username", user_text.c_str(), nullptr);
  if (error || !saved) {
    log_failure("save failed", error);
    return false;
  }
  return true;
}

}  // namespace tavrin
