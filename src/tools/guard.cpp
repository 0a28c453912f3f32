#include "tools/guard.h"

#include <filesystem>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/logging.h"
#include "core/text.h"
#include "core/yaml_result.h"

namespace tavrin::tools {

namespace {

Value guard_failure(const std::string& tool_name, const TextMask& mask) {
  try {
    throw;
  } catch (const std::exception& failure) {
    const auto kind = error_kind(failure);
    std::string text(trim(failure.what()));
    if (mask) text = mask(std::move(text));
    const auto place = error_place(failure);
    auto message = fmt::format("{} failed: {}", tool_name, kind);
    if (!text.empty()) message += ": " + text;
    log::get(log::kTools)->error("tool {} failed — {}{}{} (raised at {})", tool_name, kind, text.empty() ? "" : ": ", text,
                                 place.value_or("an unknown place"));
    return error_result(message, {{"where", place ? Value(*place) : Value(nullptr)}});
  } catch (...) {
    log::get(log::kTools)->error("tool {} failed with a non-standard error", tool_name);
    return error_result(fmt::format("{} failed: UnknownError", tool_name), {{"where", nullptr}});
  }
}

}  // namespace

Value guarded_answer(const std::string& tool_name, const std::function<Value()>& body, const TextMask& mask) {
  try {
    return body();
  } catch (...) {
    return guard_failure(tool_name, mask);
  }
}

std::string guarded(const std::string& tool_name, const std::function<std::string()>& body) {
  try {
    return body();
  } catch (...) {
    return make_result(guard_failure(tool_name, {}));
  }
}

}  // namespace tavrin::tools
