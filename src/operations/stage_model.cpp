/*
 * Stages one model and passes the outcome on to be audited and answered.
 */
#include "core/url_credentials.h"
#include "install/model_store.h"
#include "operations/staging.h"

namespace tavrin::operations {

Value stage_model(const Runtime& runtime, const std::string& name, const std::string& source,
                  const std::optional<std::string>& sha256, bool force) {
  // Only the audited arguments carry the masked source; install::stage gets it as given,
  // credentials included.
  return staging_answer(runtime, "stage_model",
                        {{"name", name}, {"source", mask_url_credentials(source)}, {"force", force}},
                        install::stage(runtime.layout, name, source, digest_argument(sha256), force), "staging failed");
}

}  // namespace tavrin::operations
