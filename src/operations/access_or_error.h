// The access report at the end of a stack change, which has already happened
// by then: a connector map or onec list that cannot be read must not turn it
// into a failure, so the report's failure is handed over in its place.
#pragma once

#include <exception>

#include "stack/access_report.h"
#include "core/yaml_result.h"
#include "runtime/runtime.h"

namespace tavrin::operations {

inline Value access_or_error(const Runtime& runtime) {
  try {
    return stack::access_report::report(runtime);
  } catch (const std::exception& failure) {
    return {{"error", failure.what()}};
  }
}

}  // namespace tavrin::operations
