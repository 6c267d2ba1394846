#pragma once
// The verdict on one saved event's gray frame: the pixels stars may come
// from, the background figures, and the measured stars the solve reads.

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "solve/star_observation.h"
#include "recalibration/recalibration_reason.h"
#include "imaging/image.h"
#include "records/event_recalibration_config.h"

struct EventFrameAnalysis {
    bool accepted = false;
    RecalibrationReason reason = recalibration_reason::kTooFewStars;
    std::vector<std::uint8_t> usable_mask;  // width x height, row-major, 1 = usable
    std::vector<StarObservation> stars;     // StarObservationLess order, ids 1..n
    double masked_fraction = 0.0;
    double background_median = 0.0;
    double background_mad = 0.0;
    double saturated_fraction = 0.0;
    std::array<std::int32_t, 9> cell_star_counts{};
    std::array<double, 9> cell_background_median{};
    std::array<double, 9> cell_background_mad{};
    std::array<double, 9> cell_saturated_fraction{};
};

// The meteor in the picture's pixels: its box and its trajectory points.
struct EventTrail {
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t right = 0;
    std::int64_t bottom = 0;
    std::span<const std::pair<std::int64_t, std::int64_t>> trajectory;
};

// One pass's pixel maps, w x h, 1 = inside.
struct FrameRegionMasks {
    std::vector<std::uint8_t> analysis_region;  // background statistics
    std::vector<std::uint8_t> star_region;      // analysis_region without saturated pixels
};

// The mask may be null; a mask of another size refuses the frame with 7.
EventFrameAnalysis AnalyzeEventFrame(const Image& gray, const Image* mask, const EventTrail& trail,
                                     const EventRecalibrationConfig& config);

bool IsUsableGrayImage(const Image& image);
FrameRegionMasks BuildFrameRegionMasks(const Image& gray, const Image* mask, const EventTrail& trail,
                                       std::int64_t margin);
// Clears the trail's grown box and a disc of radius `margin` about each point.
void ExcludeTrailRegion(std::vector<std::uint8_t>& map, std::int64_t w, std::int64_t h, const EventTrail& trail,
                        std::int64_t margin);
void MeasureFrameBackground(const Image& gray, const FrameRegionMasks& masks, EventFrameAnalysis& analysis);
// The frame with everything outside star_region flattened to its cell's median.
std::vector<std::uint8_t> BuildStarSearchImage(const Image& gray, const FrameRegionMasks& masks);
double MedianStarFwhm(const std::vector<StarObservation>& stars, std::int64_t w, std::int64_t h,
                      const std::vector<std::uint8_t>& map);
bool IsStarOnUsablePixel(const StarObservation& star, std::int64_t w, std::int64_t h,
                         const std::vector<std::uint8_t>& map);
// Plausible stars whose FWHM, log flux and SNR lie within 3 sigma of the rest.
std::vector<StarObservation> FilterStarShapes(const std::vector<StarObservation>& stars);
// By y, x, snr, flux, fwhm, peak, ascending.
bool StarObservationLess(const StarObservation& a, const StarObservation& b);
// col + 3 x row of the 3 x 3 grid; positions off the image clamp to the edge cells.
int GridCellIndex(double w, double h, double x, double y);
