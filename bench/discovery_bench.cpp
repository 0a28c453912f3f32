// Platform discovery against the plainest way of looking at the same disk,
// side by side in one run: `find_platforms` over a root of 20 builds (each
// `bin` holding the three executables among 200 other files, as a real
// install does) plus `list_infobases` of a 500-entry list, against
// `ls -R <root>` and `cat <list>` run by one shell. The shell pays a process
// start, so it is also run with `true` alone and the bare start reported.
// Medians of interleaved rounds. See bench/README.md.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "onec/platform.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBuilds = 20;
constexpr int kOtherFiles = 200;
constexpr int kInfobases = 500;
constexpr int kRounds = 15;
constexpr int kCallsPerRound = 20;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double per_call_us(const std::function<void()>& body) {
  const auto start = Clock::now();
  for (int i = 0; i < kCallsPerRound; ++i) body();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kCallsPerRound;
}

void touch(const fs::path& file, const std::string& text = {}) { std::ofstream(file, std::ios::binary) << text; }

}  // namespace

int main() {
  char pattern[] = "/tmp/tavrin-discovery-bench-XXXXXX";
  const fs::path top = mkdtemp(pattern);
  const fs::path root = top / "1cv8";
  for (int build = 0; build < kBuilds; ++build) {
    const fs::path bin = root / fmt::format("8.3.{}.{}", 10 + build, 1000 + build * 7) / "bin";
    fs::create_directories(bin);
    for (const char* program : {"1cv8", "ibcmd", "rac"}) touch(bin / program);
    for (int other = 0; other < kOtherFiles; ++other) touch(bin / fmt::format("library{}.so", other));
  }
  const fs::path list = top / "ibases.v8i";
  std::string text = "\xEF\xBB\xBF";
  for (int entry = 0; entry < kInfobases; ++entry) {
    text += fmt::format("[База {}]\r\nConnect=Srvr=\"app{}\";Ref=\"base{}\";\r\nID={}\r\nFolder=/\r\n", entry,
                        entry % 7, entry, entry);
  }
  touch(list, text);

  const std::string shell_both = fmt::format("ls -R '{}' >/dev/null && cat '{}' >/dev/null", root.string(), list.string());
  std::vector<double> ours, theirs, bare, ratios;
  std::size_t found = 0;
  std::size_t entries = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto run_ours = [&] {
      ours.push_back(per_call_us([&] {
        found = tavrin::onec::find_platforms({root}).size();
        entries = tavrin::onec::list_infobases({list}).size();
      }));
    };
    const auto run_theirs = [&] {
      theirs.push_back(per_call_us([&] { (void)std::system(shell_both.c_str()); }));
    };
    if (round % 2 == 0) {
      run_ours();
      run_theirs();
    } else {
      run_theirs();
      run_ours();
    }
    bare.push_back(per_call_us([] { (void)std::system("true"); }));
    ratios.push_back(ours.back() / theirs.back());
  }
  fs::remove_all(top);

  fmt::print("builds found: {}, infobases listed: {}\n", found, entries);
  fmt::print("find_platforms + list_infobases: {:.0f} us (median)\n", median(ours));
  fmt::print("ls -R + cat (one shell):          {:.0f} us (median; a bare shell start is {:.0f} us)\n",
             median(theirs), median(bare));
  fmt::print("ratio ours/theirs: {:.3f} (median of per-round ratios; target <= 2)\n", median(ratios));
  return 0;
}
