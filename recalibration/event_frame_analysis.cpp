/*
 * Decides which pixels of a gray event frame may be used, measures the background there and picks
 * the stars fit for a solve. AnalyzeEventFrame calls RunPass twice; a pass builds the region maps,
 * fills histograms for a 3 by 3 grid, applies the background gates and searches for stars. The
 * first pass uses a fixed margin around the trail, and the width of its stars sets the margin of
 * the second, whose results are kept. The stars then go through placement and shape filters, are
 * sorted and numbered, and are counted per cell for the last gates. Maps are packed, w * h bytes
 * row by row, while images are read through Row.
 */
#include "recalibration/event_frame_analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "solve/star_extraction.h"
#include "recalibration/robust_statistics.h"

namespace {

// Pixels kept clear around the trail before any star width is known. It is also the smallest
// margin of the second pass.
constexpr std::int64_t kFirstPassMargin = 12;
constexpr std::int64_t kBorder = 10;
constexpr std::int64_t kBottomBand = 48;
constexpr std::uint8_t kMaskKeeps = 128;
// One threshold with three uses: it counts saturated background, removes pixels from the star
// region and rejects stars by their peak.
constexpr int kSaturated = 250;
constexpr double kMaxBackgroundMedian = 220.0;
constexpr double kMaxBackgroundMad = 35.0;
constexpr double kMaxSaturatedFraction = 0.02;

// Trail coordinates come from outside; they must not overflow near +-2^63.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // A sum overflows only when both terms have the same sign, so the sign of b tells which end
    // was passed.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// The limit itself is a valid result, because callers use these values as exclusive ends of row
// and column ranges.
std::int64_t ClampTo(std::int64_t v, std::int64_t limit) {
    return v <= 0 ? 0 : (v >= limit ? limit : v);
}

int GridAxis(double v, double size) {
    // Written as a negated test so that NaN lands in cell 0 instead of reaching the integer cast.
    if (!(v > 0.0)) return 0;
    if (v >= size) return 2;
    // Thirds of the axis: for a size of 1920, 639 gives 0, 640 gives 1 and 1280 gives 2. The min
    // keeps a value just below size in the last cell if the division rounds up to 3.
    return std::min(static_cast<int>(std::floor(3.0 * v / size)), 2);
}

// Per column and per row, the grid axis index of the pixel.
std::vector<std::uint8_t> AxisCells(std::int64_t size) {
    // Worked out once per axis so that the pixel loops use a table lookup instead of a division.
    std::vector<std::uint8_t> cells(static_cast<std::size_t>(size));
    for (std::int64_t i = 0; i < size; ++i) {
        cells[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(GridAxis(static_cast<double>(i), static_cast<double>(size)));
    }
    return cells;
}

struct RegionHistograms {
    std::array<GrayHistogram, 10> bins{};  // nine cells, then the whole region
};

// Histograms of gray values over the region's pixels, per cell and overall.
void FillRegionHistograms(const Image& gray, const std::vector<std::uint8_t>& region, RegionHistograms& out) {
    // Counts are added to what `out` already holds, so it must arrive zeroed. The region map has
    // no padding and must match the frame's width and height.
    const std::int64_t w = static_cast<std::int64_t>(gray.width);
    const std::int64_t h = static_cast<std::int64_t>(gray.height);
    const std::vector<std::uint8_t> columns = AxisCells(w);
    const std::vector<std::uint8_t> rows = AxisCells(h);
    for (std::int64_t i = 0; i < h; ++i) {
        const std::uint8_t* pixels = gray.Row(static_cast<std::uint64_t>(i));
        const std::uint8_t* inside = region.data() + i * w;
        const int row_cell = rows[static_cast<std::size_t>(i)] * 3;
        for (std::int64_t j = 0; j < w; ++j) {
            if (!inside[j]) continue;
            ++out.bins[static_cast<std::size_t>(row_cell + columns[static_cast<std::size_t>(j)])][pixels[j]];
        }
    }
    // The whole-region histogram is the sum of the nine cells, which saves a second increment per
    // pixel.
    for (int k = 0; k < 9; ++k) {
        for (int v = 0; v < 256; ++v) out.bins[9][v] += out.bins[k][v];
    }
}

struct HistogramFigures {
    double median = 0.0;
    double mad = 0.0;
    double saturated = 0.0;
};

// An empty histogram yields a saturated fraction of 0 instead of a division by zero.
HistogramFigures FiguresOf(const GrayHistogram& histogram) {
    std::uint64_t total = 0;
    std::uint64_t saturated = 0;
    for (int v = 0; v < 256; ++v) {
        total += histogram[v];
        if (v >= kSaturated) saturated += histogram[v];
    }
    HistogramFigures figures;
    figures.median = HistogramMedian(histogram);
    figures.mad = HistogramMad(histogram, figures.median);
    figures.saturated = total == 0 ? 0.0 : static_cast<double>(saturated) / static_cast<double>(total);
    return figures;
}

// The first failing background gate, or 0.
RecalibrationReason BackgroundGate(const EventFrameAnalysis& a, const EventRecalibrationConfig& config) {
    // The order decides which reason is reported when several limits are broken. A value equal to
    // its limit passes.
    if (a.masked_fraction > config.max_masked_fraction) return recalibration_reason::kMaskedFraction;
    if (a.background_median > kMaxBackgroundMedian) return recalibration_reason::kBackgroundTooBright;
    if (a.background_mad > kMaxBackgroundMad) return recalibration_reason::kBackgroundUnstable;
    if (a.saturated_fraction > kMaxSaturatedFraction) return recalibration_reason::kSaturated;
    return recalibration_reason::kNone;
}

// Searches more loosely than the shape filter accepts: detections start at an SNR of 2.5, while
// FilterStarShapes asks for 5.0. The search image is packed, so its stride is simply the width.
StarExtractionResult ExtractEventStars(const Image& gray, const FrameRegionMasks& masks) {
    std::vector<std::uint8_t> search = BuildStarSearchImage(gray, masks);
    const Image view =
        Image::Alias(search.data(), static_cast<std::int64_t>(gray.width), gray.width, gray.height, ImageFormatGray8);
    StarExtractionParams params;
    params.max_detections = 600;
    params.max_stars = 400;
    params.min_snr = 2.5;
    params.border_margin = 10;
    params.measure_radius = 40;
    return ExtractStars(view, params);
}

// The floor keeps the clip open when the stars are nearly alike: with a MAD of 0 and a floor of
// 0.2 a value may still differ by 0.2 * kClipSigmas. The tiny term absorbs rounding at the edge.
bool WithinClip(double value, double median, double mad, double floor) {
    return std::fabs(value - median) <= std::max(floor, mad) * kClipSigmas + 1e-12;
}

// One pass: maps, background figures and gates, star search.
RecalibrationReason RunPass(const Image& gray, const Image* mask, const EventTrail& trail, std::int64_t margin,
                            const EventRecalibrationConfig& config, EventFrameAnalysis& analysis,
                            FrameRegionMasks& masks, StarExtractionResult& found) {
    masks = BuildFrameRegionMasks(gray, mask, trail, margin);
    // Copied before the gates, so a refused analysis still carries the map it was judged on.
    analysis.usable_mask = masks.star_region;
    MeasureFrameBackground(gray, masks, analysis);
    const RecalibrationReason gate = BackgroundGate(analysis, config);
    if (gate != recalibration_reason::kNone) return gate;
    // No pixel left to search: the library's pass over a blank image would
    // only lose its buffers.
    if (std::none_of(masks.star_region.begin(), masks.star_region.end(), [](std::uint8_t v) { return v != 0; })) {
        found = StarExtractionResult{};
        return recalibration_reason::kNone;
    }
    found = ExtractEventStars(gray, masks);
    // A failed search counts as one that found no stars, so partial detections are not used.
    if (!found.error.empty()) found.stars.clear();
    return recalibration_reason::kNone;
}

}  // namespace

// Cells are numbered row by row, 0 to 8, and points outside the frame fall into the nearest edge
// cell. In a 1920 by 1080 frame (1000, 900) is column 1, row 2, hence cell 7.
int GridCellIndex(double w, double h, double x, double y) {
    return GridAxis(x, w) + 3 * GridAxis(y, h);
}

// Beyond the format, this makes sure that the offset of the last row and the pixel count can be
// computed without overflow. The functions below multiply width by height unchecked and depend on
// it.
bool IsUsableGrayImage(const Image& image) {
    constexpr std::uint64_t kMaxSide = 2147483647u;
    if (image.data == nullptr || image.format != ImageFormatGray8) return false;
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) return false;
    if (image.stride <= 0 || static_cast<std::uint64_t>(image.stride) < image.width) return false;
    std::int64_t product = 0;
    if (__builtin_mul_overflow(image.stride, static_cast<std::int64_t>(image.height - 1), &product)) return false;
    std::uint64_t pixels = 0;
    return !__builtin_mul_overflow(image.width, image.height, &pixels);
}

// Clears both the trail's bounding box and a disc around each trajectory point, widened by m,
// which must not be negative. An empty or inverted box is skipped, but the discs are still
// applied.
void ExcludeTrailRegion(std::vector<std::uint8_t>& map, std::int64_t w, std::int64_t h, const EventTrail& trail,
                        std::int64_t m) {
    if (trail.left < trail.right && trail.top < trail.bottom) {
        // The box is half-open: left 100 and right 140 with a margin of 12 clear columns 88 to
        // 151. Clamping lets a trail partly or wholly outside the frame shorten the range, down to
        // nothing.
        const std::int64_t j0 = ClampTo(SaturatingAdd(trail.left, -m), w);
        const std::int64_t j1 = ClampTo(SaturatingAdd(trail.right, m), w);
        const std::int64_t i0 = ClampTo(SaturatingAdd(trail.top, -m), h);
        const std::int64_t i1 = ClampTo(SaturatingAdd(trail.bottom, m), h);
        for (std::int64_t i = i0; i < i1; ++i) {
            std::fill(map.begin() + i * w + j0, map.begin() + i * w + j1, std::uint8_t{0});
        }
    }
    const double radius_squared = static_cast<double>(m) * static_cast<double>(m);
    for (const auto& [x, y] : trail.trajectory) {
        const std::int64_t j0 = ClampTo(SaturatingAdd(x, -m), w);
        // The extra 1 makes the exclusive end include x + m: for x = 100 and m = 12 the columns
        // scanned are 88 to 112.
        const std::int64_t j1 = ClampTo(SaturatingAdd(SaturatingAdd(x, m), 1), w);
        const std::int64_t i0 = ClampTo(SaturatingAdd(y, -m), h);
        const std::int64_t i1 = ClampTo(SaturatingAdd(SaturatingAdd(y, m), 1), h);
        for (std::int64_t i = i0; i < i1; ++i) {
            // Differences are taken as doubles because far-off coordinates could overflow a 64-bit
            // subtraction or square.
            const double dy = static_cast<double>(i) - static_cast<double>(y);
            for (std::int64_t j = j0; j < j1; ++j) {
                const double dx = static_cast<double>(j) - static_cast<double>(x);
                if (dx * dx + dy * dy <= radius_squared) map[static_cast<std::size_t>(i * w + j)] = 0;
            }
        }
    }
}

// Yields two maps. The analysis region keeps saturated pixels, so that their share can be
// measured; the star region is the same map without them. A mask, if given, must have the frame's
// size.
FrameRegionMasks BuildFrameRegionMasks(const Image& gray, const Image* mask, const EventTrail& trail,
                                       std::int64_t margin) {
    const std::int64_t w = static_cast<std::int64_t>(gray.width);
    const std::int64_t h = static_cast<std::int64_t>(gray.height);
    FrameRegionMasks masks;
    masks.analysis_region.assign(static_cast<std::size_t>(w * h), 0);
    // The bottom band is wider than the border, so it sets the limit: 1080 rows leave rows 10 to
    // 1031. With 58 rows or fewer nothing is kept and the map stays zero.
    const std::int64_t last_row = std::min(h - kBorder, h - kBottomBand);
    for (std::int64_t i = kBorder; i < last_row; ++i) {
        std::uint8_t* out = masks.analysis_region.data() + i * w;
        const std::uint8_t* keep = mask != nullptr ? mask->Row(static_cast<std::uint64_t>(i)) : nullptr;
        for (std::int64_t j = kBorder; j < w - kBorder; ++j) {
            // The condition covers both tests: without a mask each pixel inside the border is
            // kept, otherwise only those at or above the threshold.
            out[j] = keep == nullptr || keep[j] >= kMaskKeeps ? 1 : 0;
        }
    }
    ExcludeTrailRegion(masks.analysis_region, w, h, trail, margin);
    masks.star_region = masks.analysis_region;
    for (std::int64_t i = 0; i < h; ++i) {
        const std::uint8_t* pixels = gray.Row(static_cast<std::uint64_t>(i));
        std::uint8_t* out = masks.star_region.data() + i * w;
        for (std::int64_t j = 0; j < w; ++j) {
            if (pixels[j] >= kSaturated) out[j] = 0;
        }
    }
    return masks;
}

// The masked share is taken over the whole frame, so borders count as masked. A 1920 by 1080 frame
// keeps at most 1900 * 1022 pixels, which is a fraction of about 0.064 before mask and trail take
// more. The per-cell figures are recorded, but BackgroundGate uses only the overall ones.
void MeasureFrameBackground(const Image& gray, const FrameRegionMasks& masks, EventFrameAnalysis& analysis) {
    const std::uint64_t pixels = gray.width * gray.height;
    std::uint64_t inside = 0;
    for (std::uint8_t v : masks.analysis_region) inside += v == 1 ? 1 : 0;
    analysis.masked_fraction = pixels == 0 ? 1.0 : 1.0 - static_cast<double>(inside) / static_cast<double>(pixels);
    RegionHistograms histograms;
    FillRegionHistograms(gray, masks.analysis_region, histograms);
    const HistogramFigures whole = FiguresOf(histograms.bins[9]);
    analysis.background_median = whole.median;
    analysis.background_mad = whole.mad;
    analysis.saturated_fraction = whole.saturated;
    for (int k = 0; k < 9; ++k) {
        const HistogramFigures cell = FiguresOf(histograms.bins[static_cast<std::size_t>(k)]);
        analysis.cell_background_median[k] = cell.median;
        analysis.cell_background_mad[k] = cell.mad;
        analysis.cell_saturated_fraction[k] = cell.saturated;
    }
}

// Excluded pixels are painted with the median of their own cell, so the search sees plain
// background there instead of the trail, saturated spots or hard mask edges. The frame itself is
// left untouched.
std::vector<std::uint8_t> BuildStarSearchImage(const Image& gray, const FrameRegionMasks& masks) {
    const std::int64_t w = static_cast<std::int64_t>(gray.width);
    const std::int64_t h = static_cast<std::int64_t>(gray.height);
    RegionHistograms histograms;
    FillRegionHistograms(gray, masks.star_region, histograms);
    const double global = HistogramMedian(histograms.bins[9]);
    std::array<std::uint8_t, 9> fill{};
    for (int k = 0; k < 9; ++k) {
        const GrayHistogram& cell = histograms.bins[static_cast<std::size_t>(k)];
        bool counted = false;
        for (std::uint64_t c : cell) counted = counted || c != 0;
        // A cell without usable pixels has no level of its own and takes the median of the whole
        // region. RunPass skips the search when the region is empty, so there is at least one
        // pixel behind that median.
        const double level = counted ? HistogramMedian(cell) : global;
        fill[k] = static_cast<std::uint8_t>(std::clamp(std::lround(level), 0L, 255L));
    }
    const std::vector<std::uint8_t> columns = AxisCells(w);
    const std::vector<std::uint8_t> rows = AxisCells(h);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w * h));
    for (std::int64_t i = 0; i < h; ++i) {
        const std::uint8_t* pixels = gray.Row(static_cast<std::uint64_t>(i));
        const std::uint8_t* inside = masks.star_region.data() + i * w;
        std::uint8_t* row = out.data() + i * w;
        const int row_cell = rows[static_cast<std::size_t>(i)] * 3;
        for (std::int64_t j = 0; j < w; ++j) {
            row[j] =
                inside[j] ? pixels[j] : fill[static_cast<std::size_t>(row_cell + columns[static_cast<std::size_t>(j)])];
        }
    }
    return out;
}

bool IsStarOnUsablePixel(const StarObservation& star, std::int64_t w, std::int64_t h,
                         const std::vector<std::uint8_t>& map) {
    // Finiteness comes first, because rounding NaN or infinity to an integer gives no defined
    // value. The position is then rounded to the nearest pixel and looked up in the packed map.
    if (!std::isfinite(star.x) || !std::isfinite(star.y)) return false;
    if (star.x < 0.0 || star.x > static_cast<double>(w - 1) || star.y < 0.0 || star.y > static_cast<double>(h - 1)) {
        return false;
    }
    const std::int64_t c = std::llround(star.x);
    const std::int64_t r = std::llround(star.y);
    if (c < 0 || c >= w || r < 0 || r >= h) return false;
    const std::size_t index = static_cast<std::size_t>(r * w + c);
    return index < map.size() && map[index] != 0;
}

// Works in two steps: fixed limits drop unusable detections, then the rest are compared with their
// own medians in width, log flux and SNR. The medians are taken once, over the candidates, and not
// again after stars have been dropped.
std::vector<StarObservation> FilterStarShapes(const std::vector<StarObservation>& stars) {
    std::vector<StarObservation> candidates;
    for (const StarObservation& s : stars) {
        const bool finite = std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.flux) &&
                            std::isfinite(s.peak) && std::isfinite(s.fwhm) && std::isfinite(s.snr);
        if (finite && s.flux > 0.0 && s.peak < kSaturated && s.fwhm >= 0.8 && s.fwhm <= 12.0 && s.snr >= 5.0) {
            candidates.push_back(s);
        }
    }
    if (candidates.empty()) return {};
    std::vector<double> fwhm;
    std::vector<double> log_flux;
    std::vector<double> snr;
    for (const StarObservation& s : candidates) {
        fwhm.push_back(s.fwhm);
        // Logarithms turn the brightness test into one of ratios; the flux is known to be positive
        // here. The floor of 0.08 used below is a factor of about 1.08.
        log_flux.push_back(std::log(s.flux));
        snr.push_back(s.snr);
    }
    const double med_f = MedianOfValues(fwhm);
    const double med_l = MedianOfValues(log_flux);
    const double med_s = MedianOfValues(snr);
    const double mad_f = MedianAbsoluteDeviation(fwhm, med_f);
    const double mad_l = MedianAbsoluteDeviation(log_flux, med_l);
    const double mad_s = MedianAbsoluteDeviation(snr, med_s);
    std::vector<StarObservation> kept;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        // A star has to pass all three tests. The value lists run parallel to candidates, which is
        // why they share the index.
        if (WithinClip(fwhm[i], med_f, mad_f, 0.2) && WithinClip(log_flux[i], med_l, mad_l, 0.08) &&
            WithinClip(snr[i], med_s, mad_s, 1.0)) {
            kept.push_back(candidates[i]);
        }
    }
    return kept;
}

// Applies placement before shape, as the final selection does, so stars off the usable region
// cannot shift the medians. With no star left the result is that of MedianOfValues for an empty
// list, which the caller tests for finiteness.
double MedianStarFwhm(const std::vector<StarObservation>& stars, std::int64_t w, std::int64_t h,
                      const std::vector<std::uint8_t>& map) {
    std::vector<StarObservation> usable;
    for (const StarObservation& s : stars) {
        if (IsStarOnUsablePixel(s, w, h, map)) usable.push_back(s);
    }
    std::vector<double> fwhm;
    for (const StarObservation& s : FilterStarShapes(usable)) fwhm.push_back(s.fwhm);
    return MedianOfValues(std::move(fwhm));
}

// Orders by row position, then column, then the remaining measurements, so that equal positions
// still sort the same way each time. It is a valid sort order only for finite values, which
// FilterStarShapes ensures beforehand.
bool StarObservationLess(const StarObservation& a, const StarObservation& b) {
    const double ka[] = {a.y, a.x, a.snr, a.flux, a.fwhm, a.peak};
    const double kb[] = {b.y, b.x, b.snr, b.flux, b.fwhm, b.peak};
    for (int k = 0; k < 6; ++k) {
        if (ka[k] < kb[k]) return true;
        if (ka[k] > kb[k]) return false;
    }
    return false;
}

EventFrameAnalysis AnalyzeEventFrame(const Image& gray, const Image* mask, const EventTrail& trail,
                                     const EventRecalibrationConfig& config) {
    EventFrameAnalysis analysis;
    // The usable mask is left empty here, since the frame's size cannot be relied on.
    if (!IsUsableGrayImage(gray)) return analysis;
    const std::int64_t w = static_cast<std::int64_t>(gray.width);
    const std::int64_t h = static_cast<std::int64_t>(gray.height);
    // A mask that cannot be applied refuses the frame instead of being ignored. The result gets a
    // full-size map of zeros, as if everything were masked.
    if (mask != nullptr && (!IsUsableGrayImage(*mask) || mask->width != gray.width || mask->height != gray.height)) {
        analysis.usable_mask.assign(static_cast<std::size_t>(w * h), 0);
        analysis.masked_fraction = 1.0;
        analysis.reason = recalibration_reason::kMaskedFraction;
        return analysis;
    }
    const EventRecalibrationConfig limits = NormalizeRecalibrationConfig(config);

    FrameRegionMasks masks;
    StarExtractionResult found;
    analysis.reason = RunPass(gray, mask, trail, kFirstPassMargin, limits, analysis, masks, found);
    if (analysis.reason != recalibration_reason::kNone) return analysis;

    const double fwhm = MedianStarFwhm(found.stars, w, h, masks.star_region);
    std::int64_t margin = kFirstPassMargin;
    // Wide stars need more distance from the trail: a width of 3.5 gives 11 and leaves the margin
    // at 12, while 5.2 gives 16. The shape filter caps widths at 12, so the margin does not exceed
    // 36.
    if (std::isfinite(fwhm)) margin = std::max(kFirstPassMargin, static_cast<std::int64_t>(std::ceil(3.0 * fwhm)));

    // Runs even if the margin is unchanged, and replaces the maps, figures and detections of the
    // first pass. The wider margin can fail a gate that the first pass met.
    analysis.reason = RunPass(gray, mask, trail, margin, limits, analysis, masks, found);
    if (analysis.reason != recalibration_reason::kNone) return analysis;

    std::vector<StarObservation> placed;
    for (const StarObservation& s : found.stars) {
        if (IsStarOnUsablePixel(s, w, h, masks.star_region)) placed.push_back(s);
    }
    analysis.stars = FilterStarShapes(placed);
    // Sorting comes before numbering, so the ids depend on the stars' measurements and not on the
    // order of detection.
    std::sort(analysis.stars.begin(), analysis.stars.end(), StarObservationLess);
    std::int32_t id = 1;
    for (StarObservation& s : analysis.stars) {
        s.id = id++;
        s.manual = false;
        ++analysis.cell_star_counts[static_cast<std::size_t>(
            GridCellIndex(static_cast<double>(w), static_cast<double>(h), s.x, s.y))];
    }
    // The two counts separate the reasons: too few stars on usable pixels, or enough of them but
    // too many lost to the shape filter.
    if (static_cast<std::int64_t>(placed.size()) < limits.min_stars) {
        analysis.reason = recalibration_reason::kTooFewStars;
        return analysis;
    }
    if (static_cast<std::int64_t>(analysis.stars.size()) < limits.min_stars) {
        analysis.reason = recalibration_reason::kPoorStarShape;
        return analysis;
    }
    int cells = 0;
    std::array<bool, 3> rows{};
    std::array<bool, 3> columns{};
    for (int k = 0; k < 9; ++k) {
        if (analysis.cell_star_counts[k] <= 0) continue;
        ++cells;
        rows[static_cast<std::size_t>(k / 3)] = true;
        columns[static_cast<std::size_t>(k % 3)] = true;
    }
    const int occupied_rows = rows[0] + rows[1] + rows[2];
    const int occupied_columns = columns[0] + columns[1] + columns[2];
    // Cells alone are not enough: stars in cells 0, 1 and 2 fill three cells but a single row, and
    // would hold a pointing poorly across the frame. At least two rows and two columns are needed.
    if (cells < limits.min_grid_cells || occupied_rows < 2 || occupied_columns < 2) {
        analysis.reason = recalibration_reason::kPoorGridCoverage;
        return analysis;
    }
    analysis.accepted = true;
    analysis.reason = recalibration_reason::kNone;
    return analysis;
}
