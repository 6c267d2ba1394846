/*
 * Turns detected peaks into measured, numbered stars. ExtractStars runs the detection and passes
 * its peaks to MeasureDetections, which filters them one at a time and sorts the survivors. Peak
 * order matters: it decides which of two close stars stays and which stars fit under the limit.
 */
#include "solve/star_extraction.h"

#include <algorithm>
#include <utility>

#include "solve/star_measurement.h"

bool IsNearImageBorder(const Image& image, double x, double y, std::int32_t margin) {
    const double m = margin;
    const double w = static_cast<double>(image.width);
    const double h = static_cast<double>(image.height);
    // With width 100 and margin 10, x from 10 to 89 inclusive is inside, as the last pixel centre
    // is 99.
    return x < m || y < m || x > w - 1.0 - m || y > h - 1.0 - m;
}

bool IsDuplicateStar(const StarObservation& a, const StarObservation& b) {
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    return dx * dx + dy * dy <= 4.0;
}

StarExtractionResult ExtractStars(const Image& image, const StarExtractionParams& params) {
    std::string error;
    const std::vector<StarDetection> detections = DetectStarsSimplexy(image, params.max_detections, &error);
    if (!error.empty()) {
        StarExtractionResult failed;
        failed.error = std::move(error);
        return failed;
    }
    return MeasureDetections(image, detections, params);
}

StarExtractionResult MeasureDetections(const Image& image, const std::vector<StarDetection>& detections,
                                       const StarExtractionParams& params) {
    StarExtractionResult result;
    // A negative limit becomes 0; cast directly, it would turn into a huge size.
    const std::size_t max_stars = static_cast<std::size_t>(std::max<std::int32_t>(params.max_stars, 0));
    result.stars.reserve(std::min(detections.size(), max_stars));
    std::int32_t next_id = 1;
    for (const StarDetection& d : detections) {
        // The limit counts kept stars before sorting, so a later peak is not measured even if its
        // SNR would be higher.
        if (result.stars.size() >= max_stars) break;
        if (IsNearImageBorder(image, d.x, d.y, params.border_margin)) continue;
        StarObservation obs;
        if (!MeasureStar(image, d.x, d.y, params.measure_radius, obs, 1.0f)) continue;
        if (obs.snr < params.min_snr) continue;
        // Measuring can move the position: with margin 10, a peak at 10.4 passes the first test,
        // but a centroid at 9.8 is dropped here.
        if (IsNearImageBorder(image, obs.x, obs.y, params.border_margin)) continue;
        const bool duplicate = std::any_of(result.stars.begin(), result.stars.end(),
                                           [&](const StarObservation& kept) { return IsDuplicateStar(kept, obs); });
        if (duplicate) continue;
        // Only kept stars use up an id, so ids run from 1 without gaps; after the sort they no
        // longer follow list order.
        obs.id = next_id++;
        obs.manual = false;
        result.stars.push_back(obs);
    }
    std::sort(result.stars.begin(), result.stars.end(), [](const StarObservation& a, const StarObservation& b) {
        if (a.snr != b.snr) return a.snr > b.snr;
        return a.flux > b.flux;
    });
    return result;
}
