/*
 * Turns a staging's result into one audited answer and tidies the optional digest beforehand.
 */
#include "operations/staging.h"

namespace tavrin::operations {

Value staging_answer(const Runtime& runtime, std::string_view tool, const Value& audited_args, Value staged,
                     std::string_view fallback_error) {
  // A result without a status counts as failed, and one without an error text gets the fallback.
  const std::string status = staged.value("status", "error");
  const std::string error = staged.value("error", std::string(fallback_error));
  // Recorded before the branch, so failures are audited too.
  runtime.audit.record(tool, audited_args, status, status == "ok" ? "" : error);
  if (status != "ok") return error_result(error);
  staged.erase("status");
  return ok_result(staged);
}

std::optional<std::string> digest_argument(const std::optional<std::string>& sha256) {
  return sha256 && !sha256->empty() ? sha256 : std::nullopt;
}

}  // namespace tavrin::operations
