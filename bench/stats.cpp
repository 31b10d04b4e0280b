/*
 * Computes summary figures of a sample; the two that need sorted values take the vector by value,
 * so the caller's order stays as it was.
 */
#include "stats.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kzd::bench {

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // Sorted 1, 2, 3, 4 has middle 2, so the result is (2 + 3) / 2 = 2.5.
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    // Ten values at 0.95 give ceil(9.5) = rank 10, the element at index 9.
    const auto rank =
        static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    // Ranks count from 1; the clamp keeps a fraction of 0 from wrapping the index below zero.
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

double Maximum(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

double Minimum(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

double Mean(const std::vector<double>& values) {
    return values.empty() ? 0.0
                          : std::accumulate(values.begin(), values.end(), 0.0) /
                                static_cast<double>(values.size());
}

} // namespace kzd::bench
