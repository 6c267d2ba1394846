#pragma once
// The frames AutoSolve's tests and benchmark solve: 1920 x 1080, 60 degrees
// wide, drawn through a lens that moves the corners by about 8 px.
#include <random>
#include <vector>

#include "astro/time_coords.h"
#include "tests/support/star_field.h"

namespace star_field {

// Type 4 on the distort side: x R and x R^3 terms, no shift.
inline SkyFitDistortion EightPixelLens() {
    SkyFitDistortion d;
    d.type = 4;
    d.ResetParams(960.0, 540.0, false);
    for (auto* list : {&d.params_rev_x, &d.params_rev_y, &d.params_fwd_x, &d.params_fwd_y}) (*list)[0] = 0.0;
    d.params_rev_x[10] = d.params_rev_y[10] = 1e-6;
    d.params_rev_x[12] = d.params_rev_y[12] = 5e-12;
    d.RebuildFlatParams();
    return d;
}

// Plain J2000 (no refraction), stars to `mag_limit`, 12 px clear of the edges.
inline StarFieldConfig SixtyDegreeFrame(double ra_deg, double dec_deg, double roll_deg, bool with_lens = true,
                                        float mag_limit = 6.0f) {
    StarFieldConfig config;
    config.solution = SkyFitSolution{};
    config.solution.pointing.ra0_rad = ra_deg * astro::kDegToRad;
    config.solution.pointing.dec0_rad = dec_deg * astro::kDegToRad;
    config.solution.pointing.roll_rad = config.solution.pointing.pos_angle_ref_rad = roll_deg * astro::kDegToRad;
    config.solution.pointing.scale_x = config.solution.pointing.scale_y = 60.0 * 3600.0 / 1920.0;
    if (with_lens) config.solution.distortion = EightPixelLens();
    config.mag_limit = mag_limit;
    config.edge_margin = 12.0;
    return config;
}

// 300 spots at random places and brightness on the frame's sky: no sky at
// all, yet dense enough for chance pairs with any catalogue.
inline Image NoSkyFrame() {
    const StarFieldConfig config = SixtyDegreeFrame(80.0, 25.0, 17.0);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> x(20.0, 1900.0), y(20.0, 1060.0), flux(300.0, 8000.0);
    std::vector<TruthStar> spots(300);
    for (auto& s : spots) s.x = x(rng), s.y = y(rng), s.flux = flux(rng);
    return PaintStars(config, spots);
}

}  // namespace star_field
