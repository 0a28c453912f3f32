#include "tools/arguments.h"

#include <fmt/format.h>

#include "core/errors.h"

namespace tavrin::tools {

std::optional<int> port_argument(const Args& args) {
  const auto port = args.optional_integer("port");
  if (!port) return std::nullopt;
  if (*port < 1 || *port > 65535) throw ToolInputError(fmt::format("port must be between 1 and 65535, got {}", *port));
  return static_cast<int>(*port);
}

Value refusing_bad_arguments(const std::function<Value()>& run) {
  try {
    return run();
  } catch (const ToolInputError& failure) {
    return error_result(failure.what());
  }
}

}  // namespace tavrin::tools
