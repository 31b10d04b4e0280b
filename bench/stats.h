#pragma once

#include <vector>

namespace kzd::bench {

// Summary figures of a sample; every function takes an empty sample as 0.
double Median(std::vector<double> values);
// Nearest-rank percentile, `fraction` in (0, 1]: the smallest value with at least that
// share of the sample at or below it.
double Percentile(std::vector<double> values, double fraction);
double Maximum(const std::vector<double>& values);
double Minimum(const std::vector<double>& values);
double Mean(const std::vector<double>& values);

} // namespace kzd::bench
