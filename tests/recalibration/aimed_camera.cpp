/*
 * Supplies simulated camera frames whose calibration is known exactly. Aim's solution feeds Frame,
 * and both use the consensus station's context, so stars land where the solution predicts.
 */
#include "aimed_camera.h"

#include "catalog/bright_star_catalog.h"
#include "consensus_night.h"
#include "tests/support/star_field.h"

namespace aimed_camera {

SkyFitSolution Aim(double alt_deg, double az_deg, double unix_time) {
    return star_field::AimedCamera(consensus_night::ContextAt(unix_time), alt_deg, az_deg, unix_time, kWidth, kHeight);
}

Image Frame(const SkyFitSolution& solution, double unix_time, double sky_level) {
    star_field::StarFieldConfig config;
    config.solution = solution;
    config.projection = consensus_night::ContextAt(unix_time);
    config.sky_level = sky_level;
    config.noise_sigma = 2.0;
    star_field::StarField field = star_field::RenderStarField(config, GetBrightStarCatalog());
    // Integer t / 2 gives a slope of one half: at t = 300 the streak fills rows 448 to 452 of
    // column 1500.
    for (int t = 0; t <= 300; ++t) {
        for (int d = -2; d <= 2; ++d) field.image.Row(static_cast<uint64_t>(kStreakY + t / 2 + d))[kStreakX + t] = 255;
    }
    return std::move(field.image);
}

}  // namespace aimed_camera
