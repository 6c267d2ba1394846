/*
 * Vets the measured stars and prepares the catalogue stars they are compared with. A catalogue
 * place passes through the pointing and then the distortion to reach image pixels, and stars
 * landing on or near the image are kept in two lists paired by index. Matched stars absent from a
 * star list can be added later from the catalogue, which also reorders that list.
 */
#include "recalibration/event_reference_stars.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

bool ValidateEventObservations(const std::vector<StarObservation>& observations, int width, int height,
                               bool& duplicate) {
    duplicate = false;
    std::unordered_set<std::int32_t> seen;
    seen.reserve(observations.size());
    for (std::size_t i = 0; i < observations.size(); ++i) {
        const StarObservation& o = observations[i];
        if (o.id < 0) return false;
        for (double v :
             {o.x, o.y, o.raw_x, o.raw_y, o.flux, o.peak, o.fwhm, o.snr, static_cast<double>(o.quality), o.mag}) {
            if (!std::isfinite(v)) return false;
        }
        if (!(o.x >= 0.0 && o.x < static_cast<double>(width) && o.y >= 0.0 && o.y < static_cast<double>(height))) {
            return false;
        }
        if (!seen.insert(o.id).second) {
            duplicate = true;
            return false;
        }
        // Two ids at exactly the same position also count as a repeat. Comparing with every
        // earlier star makes the cost quadratic in the list length.
        for (std::size_t k = 0; k < i; ++k) {
            if (observations[k].x == o.x && observations[k].y == o.y) {
                duplicate = true;
                return false;
            }
        }
    }
    return true;
}

bool ProjectPlaceToImage(const SkyFitSolution& solution, const ProjectionContext& context, double ra_rad,
                         double dec_rad, double cx, double cy, double& x, double& y) {
    if (!ProjectJ2000ToPixel(solution.pointing, context, ra_rad, dec_rad, cx, cy, x, y)) return false;
    double dx = x - cx;
    double dy = y - cy;
    // The distortion works in place on offsets from the centre, so the centre is taken off before
    // and added back after.
    solution.distortion.Distort(cx, cy, dx, dy);
    x = dx + cx;
    y = dy + cy;
    return std::isfinite(x) && std::isfinite(y);
}

ProjectedCatalog ProjectCatalogForEvent(CatalogView catalog, const SkyFitSolution& solution,
                                        const ProjectionContext& context, int width, int height) {
    const double cx = width * 0.5;
    const double cy = height * 0.5;
    // Half the diagonal, at least 1 so the division below is defined for an empty image. At 800 x
    // 600 it is 500, and a star at (700, 300) gets r_norm 300 / 500 = 0.6.
    const double corner = std::max(1.0, std::hypot(cx, cy));
    ProjectedCatalog out;
    out.stars.reserve(catalog.count);
    out.projected.reserve(catalog.count);
    for (std::size_t i = 0; i < catalog.count; ++i) {
        const CatalogStar& star = catalog.stars[i];
        if (star.vmag > 6.5f) continue;
        double x = 0.0;
        double y = 0.0;
        if (!ProjectPlaceToImage(solution, context, star.ra_rad, star.dec_rad, cx, cy, x, y)) continue;
        if (!(x >= -12.0 && x < width + 12.0 && y >= -12.0 && y < height + 12.0)) continue;
        ProjectedStar p;
        // The index counts kept stars, not catalogue entries, so it must be read before the push
        // below.
        p.catalog_index = static_cast<std::int32_t>(out.stars.size());
        p.x = x;
        p.y = y;
        p.r_norm = std::hypot(x - cx, y - cy) / corner;
        out.stars.push_back(star);
        out.projected.push_back(p);
    }
    return out;
}

bool AppendMatchedCatalogStars(CatalogView catalog, const std::vector<StarMatch>& matches,
                               std::vector<CatalogStar>& stars) {
    std::unordered_map<std::int32_t, const CatalogStar*> by_id;
    by_id.reserve(catalog.count);
    for (std::size_t i = 0; i < catalog.count; ++i) by_id.emplace(catalog.stars[i].hr, &catalog.stars[i]);
    std::unordered_set<std::int32_t> present;
    for (const CatalogStar& s : stars) present.insert(s.hr);
    for (const StarMatch& m : matches) {
        if (present.count(m.cat_id) != 0) continue;
        const auto found = by_id.find(m.cat_id);
        // Stars appended before the missing id stay in the list, unsorted.
        if (found == by_id.end()) return false;
        stars.push_back(*found->second);
        present.insert(m.cat_id);
    }
    // Sorting breaks any index pairing with a projected list.
    std::sort(stars.begin(), stars.end(), [](const CatalogStar& a, const CatalogStar& b) { return a.hr < b.hr; });
    return true;
}
