// Masking a whole tool answer against writing it, side by side in one run.
// The answer is about 1 MB: a mapping with a long program log, a list of
// report lines and nested step mappings, the way a designer or shell tool
// answers; 20 secret values of realistic lengths are known, and a few of them
// occur in the log. In every round, one side right after the other with the
// order alternating:
//   mask:  mask_answer over the answer (every text, nested, keys included);
//   yaml:  make_result of the same answer (what every call does anyway).
// Reported: the median time of each and the median of the per-round ratios
// mask / yaml. See bench/README.md.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/yaml_result.h"
#include "side_by_side.h"
#include "tools/answer_mask.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> secret_values() {
  std::vector<std::string> values;
  for (int i = 0; i < 20; ++i) values.push_back(fmt::format("Pw{:02}-{}", i, std::string(6 + i % 24, 'k')));
  // Longest first, as the runner hands them over.
  std::sort(values.begin(), values.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return values;
}

tavrin::Value answer_of_about(std::size_t bytes, const std::vector<std::string>& secrets) {
  tavrin::Value answer = tavrin::ok_result({{"profile", "Торговля"}, {"platform", "8.3.25.1257"}});
  std::string log;
  int line = 0;
  while (log.size() < bytes / 2) {
    log += fmt::format("{{Документ.ЗаказКлиента.МодульОбъекта(12,{})}}: Переменная не определена (Запрос{})\r\n", line,
                       line);
    if (line % 5000 == 0) log += "/P" + secrets[static_cast<std::size_t>(line / 5000) % secrets.size()] + "\r\n";
    ++line;
  }
  answer["log"] = log;
  tavrin::Value report = tavrin::Value::array();
  std::size_t size = log.size();
  for (int i = 0; size < bytes; ++i) {
    std::string text = fmt::format("Сценарий {}: шаг пройден, время {} мс", i, i * 7 % 1000);
    size += text.size();
    report.push_back(std::move(text));
  }
  answer["report"] = std::move(report);
  tavrin::Value steps = tavrin::Value::object();
  for (int i = 0; i < 20; ++i)
    steps[fmt::format("step{}", i)] = {
        {"executed", true}, {"command", fmt::format("1cv8 DESIGNER /N user /P*** #{}", i)}, {"returncode", 0}};
  answer["steps"] = std::move(steps);
  return answer;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  const auto secrets = secret_values();
  const tavrin::Value answer = answer_of_about(1 << 20, secrets);
  const std::size_t yaml_bytes = tavrin::make_result(answer).size();

  std::size_t sink = 0;
  const auto comparison = bench::compare(
      rounds,
      [&] {
        tavrin::Value copy = answer;  // masking works on the runner's own copy
        const auto start = Clock::now();
        std::size_t found = 0;
        const auto masked = tavrin::tools::mask_answer(std::move(copy), secrets, &found);
        const double took = seconds_since(start);
        sink += found + masked.size();
        return took;
      },
      [&] {
        const auto start = Clock::now();
        const std::string text = tavrin::make_result(answer);
        const double took = seconds_since(start);
        sink += text.size();
        return took;
      });

  fmt::print("answer: {} bytes of YAML, {} secret values\n", yaml_bytes, secrets.size());
  fmt::print("mask_answer: median {:.2f} ms\n", comparison.ours * 1e3);
  fmt::print("make_result: median {:.2f} ms\n", comparison.theirs * 1e3);
  fmt::print("ratio mask / yaml: median {:.2f} (rounds {})\n", comparison.ratio, rounds);
  if (sink == 0) std::puts("");
  return 0;
}
