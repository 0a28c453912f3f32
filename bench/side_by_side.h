// Timing two sides of a benchmark in one run on a noisy machine: rounds in
// which both sides run one right after the other, the order alternating, and
// medians of the times and of the per-round ratios.
#pragma once

#include <algorithm>
#include <functional>
#include <vector>

namespace bench {

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Comparison {
  double ours;    // median of ours' results (times)
  double theirs;  // median of the other side's
  double ratio;   // median of the per-round ratios ours / theirs
};

// Each side returns its time for one round.
inline Comparison compare(int rounds, const std::function<double()>& ours, const std::function<double()>& theirs) {
  std::vector<double> ours_times;
  std::vector<double> their_times;
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    double a = 0;
    double b = 0;
    if (round % 2 == 0) {
      a = ours();
      b = theirs();
    } else {
      b = theirs();
      a = ours();
    }
    ours_times.push_back(a);
    their_times.push_back(b);
    ratios.push_back(a / b);
  }
  return {median(ours_times), median(their_times), median(ratios)};
}

}  // namespace bench
