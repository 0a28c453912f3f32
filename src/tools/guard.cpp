#include "tools/guard.h"

#include <filesystem>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/logging.h"
#include "core/text.h"
#include "core/yaml_result.h"

namespace tavrin::tools {

std::string guarded(const std::string& tool_name, const std::function<std::string()>& body) {
  try {
    return body();
  } catch (const std::exception& failure) {
    const auto kind = error_kind(failure);
    const std::string text(trim(failure.what()));
    const auto place = error_place(failure);
    auto message = fmt::format("{} failed: {}", tool_name, kind);
    if (!text.empty()) message += ": " + text;
    log::get(log::kTools)->error("tool {} failed — {}{}{} (raised at {})", tool_name, kind, text.empty() ? "" : ": ", text,
                                 place.value_or("an unknown place"));
    return error(message, {{"where", place ? Value(*place) : Value(nullptr)}});
  } catch (...) {
    log::get(log::kTools)->error("tool {} failed with a non-standard error", tool_name);
    return error(fmt::format("{} failed: UnknownError", tool_name), {{"where", nullptr}});
  }
}

}  // namespace tavrin::tools
