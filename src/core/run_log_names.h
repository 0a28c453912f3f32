// Per-run log file names handed out by this process. A run's log is named
// after its operation and the second it started; two runs of one operation
// in the same second would share a name and the later would overwrite the
// earlier's log, so names given out are remembered until their second has
// passed, and files already on disk are skipped too.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace tavrin {

class RunLogNames {
 public:
  // `<dir>/<op>-<stamp>.log`, or `<op>-<stamp>-2.log`, `-3`, ... when that
  // name was given out already or exists.
  std::filesystem::path take(const std::filesystem::path& dir, std::string_view op, const std::string& stamp);

 private:
  std::mutex mutex_;
  std::set<std::pair<std::string, std::string>> taken_;  // (second, name) given out
};

}  // namespace tavrin
