#pragma once
// Stars of a Gray8 sky image: astrometry.net's simplexy finds the peaks, each
// is measured (MeasureStar), border stars, faint stars and duplicates are
// dropped, and the rest come back best first.

#include <cstdint>
#include <string>
#include <vector>

#include "solve/star_observation.h"
#include "imaging/image.h"

struct simplexy_t;

struct StarExtractionParams {
    std::int32_t max_detections = 600;  // peaks considered, brightest first; < 0 counts as 0
    std::int32_t max_stars = 400;       // observations returned at most
    double min_snr = 2.5;               // lowest accepted SNR (equal passes)
    std::int32_t border_margin = 10;    // px; closer peaks and centroids are dropped
    std::int32_t measure_radius = 40;   // handed to MeasureStar
};

// One simplexy peak in the program's pixel convention (0-based).
struct StarDetection {
    double x = 0.0;
    double y = 0.0;
    double flux = 0.0;
    double background = 0.0;
};

struct StarExtractionResult {
    std::vector<StarObservation> stars;  // by SNR, then flux, highest first
    std::string error;                   // empty on success
};

// Never fails silently: a blank image is "simplexy star detection failed".
// Safe to call from several threads; the library runs one image at a time.
StarExtractionResult ExtractStars(const Image& image, const StarExtractionParams& params = {});

// ExtractStars after detection: measures the peaks in order and keeps those
// off the border, bright enough and not within 2 px of one kept earlier.
StarExtractionResult MeasureDetections(const Image& image, const std::vector<StarDetection>& detections,
                                       const StarExtractionParams& params);

// Squared distance of the refined positions at most 4 (2.0 px counts).
bool IsDuplicateStar(const StarObservation& a, const StarObservation& b);

// The first min(peaks, max_detections) peaks in SortDetectionsByFlux order.
std::vector<StarDetection> DetectStarsSimplexy(const Image& image, std::int32_t max_detections, std::string* error);

// Alternates the peaks by flux and by flux + background, brightest first.
std::vector<std::int32_t> SortDetectionsByFlux(const simplexy_t& record);

// x or y closer than `margin` to the border; NaN is never near.
bool IsNearImageBorder(const Image& image, double x, double y, std::int32_t margin);
