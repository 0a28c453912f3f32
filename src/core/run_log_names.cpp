#include "core/run_log_names.h"

#include <system_error>

#include <fmt/format.h>

#include "core/fs_query.h"
#include "core/paths.h"

namespace tavrin {

namespace {

constexpr std::size_t kRemembered = 256;

}  // namespace

std::filesystem::path RunLogNames::take(const std::filesystem::path& dir, std::string_view op,
                                        const std::string& stamp) {
  const std::lock_guard lock(mutex_);
  // A name carries the second its run started, so names of seconds before
  // this one can no longer clash; they are let go once there are many.
  if (taken_.size() > kRemembered) {
    std::erase_if(taken_, [&stamp](const auto& entry) { return entry.first < stamp; });
  }
  for (int number = 1;; ++number) {
    const std::string name =
        number == 1 ? fmt::format("{}-{}.log", op, stamp) : fmt::format("{}-{}-{}.log", op, stamp, number);
    const auto path = dir / path_from_utf8(name);
    if (taken_.contains({stamp, name}) || exists_quietly(path)) continue;
    taken_.insert({stamp, name});
    return path;
  }
}

}  // namespace tavrin
