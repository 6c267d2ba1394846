#pragma once
// Medians and median absolute deviations: of value lists (star figures) and
// of 256-bin gray histograms (pixels are never sorted).

#include <array>
#include <cstdint>
#include <vector>

using GrayHistogram = std::array<std::uint64_t, 256>;

// Outliers lie past this many MADs: 3 x 1.4826, three standard deviations on the MAD scale.
constexpr double kClipSigmas = 4.4478;

// 0 for an empty list; the mean of the two middle values for an even count.
double MedianOfValues(std::vector<double> values);
// Median of |v - centre|.
double MedianAbsoluteDeviation(const std::vector<double>& values, double centre);
double HistogramMedian(const GrayHistogram& histogram);
// At half-unit resolution: the median of |v - median| over the counted values.
double HistogramMad(const GrayHistogram& histogram, double median);
