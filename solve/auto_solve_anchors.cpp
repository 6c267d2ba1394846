/*
 * Turns one crop's solver match into ranked pairs of image star and sky position. Matched field
 * stars are moved into whole-image pixels, tied to a pooled or newly measured observation and
 * given the sky position of their reference star. If too few remain, pool stars inside the crop
 * are placed on the sky through the crop's WCS. The id counters belong to the caller and advance
 * across crops, so synthetic ids do not repeat within a run.
 */
#include "solve/auto_solve_anchors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "solve/match_wcs.h"
#include "solve/star_measurement.h"
#include "astro/time_coords.h"

extern "C" {
#include <astrometry/starutil.h>
#include <astrometry/verify.h>
}

namespace {

constexpr double kBorderPx = 10.0;
constexpr std::size_t kMaxAnchors = 24;
constexpr std::size_t kFallbackTarget = 6;

// A linear scan is enough: the fallback calls this while fewer than kFallbackTarget anchors exist.
bool HoldsObservation(const std::vector<AutoSolveAnchor>& anchors, std::int32_t id) {
    return std::any_of(anchors.begin(), anchors.end(),
                       [id](const AutoSolveAnchor& a) { return a.observation.id == id; });
}

// Reference star k's sky position in degrees: RA/Dec list, else unit
// vectors, else the WCS at the field star's pixel.
void ReferenceSky(const MatchObj& match, const sip_t& wcs, int k, const CropStar& star, double& ra, double& dec) {
    if (match.refradec) {
        ra = match.refradec[2 * k];
        dec = match.refradec[2 * k + 1];
    } else if (match.refxyz) {
        xyzarr2radecdeg(match.refxyz + 3 * k, &ra, &dec);
    } else {
        // The WCS is defined in crop pixels, which is what `star` holds; whole-image coordinates
        // would give a shifted position.
        sip_pixelxy2radec(&wcs, star.x, star.y, &ra, &dec);
    }
}

}  // namespace

sip_t MatchWcs(const MatchObj& match, const CropRect& crop) {
    if (match.sip) return *match.sip;
    sip_t sip;
    std::memset(&sip, 0, sizeof(sip));
    sip_wrap_tan(&match.wcstan, &sip);
    // Set after the wrap, which copies the TAN solution into `sip` and would overwrite the size.
    sip.wcstan.imagew = crop.width;
    sip.wcstan.imageh = crop.height;
    return sip;
}

// With hd = 400, a point 200 px from the centre gives 0.5; points beyond hd are held at 1.
double NormalizedRadius(double x, double y, double cx, double cy, double hd) {
    if (hd <= 1e-6) return 0.0;
    const double r = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) / hd;
    return std::clamp(r, 0.0, 1.0);
}

std::int32_t FindNearestObservation(const std::vector<StarObservation>& pool, double x, double y, double radius) {
    std::int32_t best = -1;
    // Works on squared distances and tightens the limit with each hit. For radius 4 the limit
    // starts at 16, so a star 3 px across and 2 px down (13) qualifies.
    double best_d2 = radius * radius;
    for (std::size_t i = 0; i < pool.size(); ++i) {
        const double dx = pool[i].x - x;
        const double dy = pool[i].y - y;
        const double d2 = dx * dx + dy * dy;
        if (d2 <= best_d2) {
            best_d2 = d2;
            best = static_cast<std::int32_t>(i);
        }
    }
    return best;
}

CatalogStar MakeAnchorCatalogStar(std::int32_t id, double ra_rad, double dec_rad) {
    CatalogStar star;
    star.hr = id;
    star.name = "anchor_" + std::to_string(id);
    star.ra_rad = ra_rad;
    star.dec_rad = dec_rad;
    star.vmag = 99.0f;
    star.bv = 99.0f;
    star.rgb = 0xFFFFFFFFu;
    return star;
}

std::vector<AutoSolveAnchor> ExtractAnchors(const match_struct* match, const CropRect& crop,
                                            const std::vector<CropStar>& field, const Image& image,
                                            const std::vector<StarObservation>& pool, double cx, double cy, double hd,
                                            std::int32_t& next_catalog_id, std::int32_t& next_observation_id) {
    std::vector<AutoSolveAnchor> anchors;
    if (!match || !match->theta) return anchors;
    const sip_t wcs = MatchWcs(*match, crop);
    const double w_img = static_cast<double>(image.width);
    const double h_img = static_cast<double>(image.height);

    std::set<std::int32_t> used;
    // Bounds the loop by both lists, since `i` indexes `field` as well as theta; a negative nfield
    // counts as zero.
    const std::size_t n = std::min(field.size(), static_cast<std::size_t>(std::max(match->nfield, 0)));
    for (std::size_t i = 0; i < n; ++i) {
        const int k = match->theta[i];
        // A negative entry marks a field star without a reference star.
        if (k < 0) continue;
        const double u = crop.x0 + field[i].x;
        const double v = crop.y0 + field[i].y;
        // In an image 1920 px wide, u must lie within 10 to 1909.
        if (u < kBorderPx || v < kBorderPx || u > w_img - 1.0 - kBorderPx || v > h_img - 1.0 - kBorderPx) continue;

        StarObservation observation;
        const std::int32_t found = FindNearestObservation(pool, u, v, 4.0);
        if (found >= 0) {
            observation = pool[static_cast<std::size_t>(found)];
        } else {
            if (!MeasureStar(image, u, v, 40, observation, 1.0f)) continue;
            // An id is taken once the measurement has succeeded; it stays used up even if a later
            // test drops the star.
            observation.id = next_observation_id++;
            observation.manual = false;
        }
        if (!(observation.snr >= 3.0)) continue;  // NaN is not bright enough
        // Two field stars can lie within 4 px of the same pool star; the first one accepted keeps
        // it, so no observation is counted twice.
        if (used.count(observation.id)) continue;

        double ra = 0.0;
        double dec = 0.0;
        ReferenceSky(*match, wcs, k, field[i], ra, dec);
        double g = 1.0;
        if (match->matchodds) {
            g = verify_logodds_to_weight(match->matchodds[i]);
            // Matches with a weak weight are dropped; without matchodds, g stays 1 and this test
            // does not apply.
            if (g < 0.55) continue;
        }
        const double r = NormalizedRadius(observation.x, observation.y, cx, cy, hd);

        AutoSolveAnchor anchor;
        anchor.observation = observation;
        anchor.star = MakeAnchorCatalogStar(next_catalog_id--, ra * astro::kDegToRad, dec * astro::kDegToRad);
        // For SNR 10 and g = 0.9 this gives 0.5 + 0.72 + 0.4 = 1.62. The SNR part stops growing at
        // 10, so a very bright star cannot dominate the fit.
        anchor.weight = std::clamp(std::min(observation.snr / 20.0, 0.5) + 0.8 * g + 0.4, 0.4, 1.8);
        // The same star at r = 0.5 scores about 0.29 + 0.9 + 0.1 = 1.29; stars nearer the centre
        // rank higher.
        anchor.score = 0.35 * std::min(1.0, observation.snr / 12.0) + g + 0.2 * (1.0 - r);
        anchor.r_norm = r;
        anchors.push_back(anchor);
        used.insert(observation.id);
    }

    // Too few index ties: pin bright pool stars of the crop to the blind WCS.
    if (anchors.size() < kFallbackTarget) {
        // Candidates are taken in pool order until the target is reached, with a higher SNR floor
        // than matched stars need.
        for (const StarObservation& o : pool) {
            if (anchors.size() >= kFallbackTarget) break;
            if (!(o.snr >= 4.0) || HoldsObservation(anchors, o.id)) continue;
            const double dx = o.x - crop.x0;
            const double dy = o.y - crop.y0;
            if (!(dx >= 0.0 && dy >= 0.0 && dx < crop.width && dy < crop.height)) continue;
            double ra = 0.0;
            double dec = 0.0;
            sip_pixelxy2radec(&wcs, dx, dy, &ra, &dec);
            const double r = NormalizedRadius(o.x, o.y, cx, cy, hd);
            AutoSolveAnchor anchor;
            anchor.observation = o;
            // The position is computed from the star's own pixel, so this anchor repeats the WCS
            // and adds no independent evidence for it; hence the modest fixed weight.
            anchor.star = MakeAnchorCatalogStar(next_catalog_id--, ra * astro::kDegToRad, dec * astro::kDegToRad);
            anchor.weight = 0.5;
            anchor.r_norm = r;
            // SNR 4 at r = 0.5 gives 0.25 + 0.35 + 0.05 = 0.65; the score cannot exceed 0.85.
            anchor.score = std::min(0.4, o.snr * 0.0625) + 0.35 + 0.1 * (1.0 - r);
            anchors.push_back(anchor);
        }
    }

    // Sorting before the cut makes the resize drop the lowest scores. Equal scores go by SNR, and
    // full ties keep their insertion order, so the ranking is repeatable.
    std::stable_sort(anchors.begin(), anchors.end(), [](const AutoSolveAnchor& a, const AutoSolveAnchor& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.observation.snr > b.observation.snr;
    });
    if (anchors.size() > kMaxAnchors) anchors.resize(kMaxAnchors);
    return anchors;
}
