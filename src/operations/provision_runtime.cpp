/*
 * Stages a runtime through the install layer and passes the outcome on to the shared staging
 * answer, unless it was already present.
 */
#include "core/url_credentials.h"
#include "install/runtime_store.h"
#include "operations/staging.h"

namespace tavrin::operations {

Value provision_runtime(const Runtime& runtime, const std::string& source, const std::optional<std::string>& sha256,
                        bool force) {
  Value staged = install::provision_runtime(runtime.layout, source, digest_argument(sha256), force);
  // Nothing was done: nothing to audit.
  if (staged.value("already_present", false)) return ok_result(staged);
  // The arguments passed here hold the masked source, since a URL can carry a password; the
  // install call above needs it unmasked.
  return staging_answer(runtime, "provision_runtime", {{"source", mask_url_credentials(source)}, {"force", force}},
                        std::move(staged), "failed to stage runtime");
}

}  // namespace tavrin::operations
