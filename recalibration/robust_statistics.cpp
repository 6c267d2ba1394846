/*
 * Computes medians and median absolute deviations by sorting for value lists and by running counts
 * for gray histograms. Both histogram functions share MiddleOfHistogram; HistogramMad first builds
 * a second histogram of doubled distances from the median.
 */
#include "recalibration/robust_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace {

// (a + b) / 2 of the bins where the running sum first exceeds (N - 1) / 2 and N / 2.
template <std::size_t Bins>
double MiddleOfHistogram(const std::array<std::uint64_t, Bins>& histogram) {
    std::uint64_t total = 0;
    for (std::uint64_t count : histogram) total += count;
    if (total == 0) return 0.0;
    // Zero-based ranks of the two middle items, equal for an odd total. Two counts in bin 10 and
    // two in bin 20 give ranks 1 and 2, so low is 10, high is 20 and the result is 15.
    const std::uint64_t low_rank = (total - 1) / 2;
    const std::uint64_t high_rank = total / 2;
    std::uint64_t sum = 0;
    int low = -1;
    int high = -1;
    for (std::size_t bin = 0; bin < Bins; ++bin) {
        sum += histogram[bin];
        if (low < 0 && sum > low_rank) low = static_cast<int>(bin);
        if (sum > high_rank) {
            high = static_cast<int>(bin);
            break;
        }
    }
    return (low + high) / 2.0;
}

}  // namespace

// Takes its own copy, so sorting leaves the caller's order alone.
double MedianOfValues(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n % 2 == 1) return values[n / 2];
    return (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double MedianAbsoluteDeviation(const std::vector<double>& values, double centre) {
    std::vector<double> deviations;
    deviations.reserve(values.size());
    for (double v : values) deviations.push_back(std::fabs(v - centre));
    return MedianOfValues(std::move(deviations));
}

double HistogramMedian(const GrayHistogram& histogram) {
    return MiddleOfHistogram(histogram);
}

double HistogramMad(const GrayHistogram& histogram, double median) {
    std::uint64_t total = 0;
    for (std::uint64_t count : histogram) total += count;
    if (total == 0) return 0.0;
    // A median may end in .5, so distances are kept doubled to stay whole: median 2.5 and value 4
    // give |8 - 5| = 3, halved to 1.5 on return.
    const long twice_median = std::lround(2.0 * median);
    std::array<std::uint64_t, 511> deviations{};
    for (int v = 0; v < 256; ++v) {
        const long d = std::labs(2L * v - twice_median);
        // Doubled distances run from 0 to 510 for a median within 0 to 255; the clamp keeps the
        // index inside the array for others.
        deviations[static_cast<std::size_t>(std::min(d, 510L))] += histogram[static_cast<std::size_t>(v)];
    }
    return MiddleOfHistogram(deviations) * 0.5;
}
