#pragma once
// Synthetic star fields for calibration tests and benchmarks: catalogue stars
// carried through a calibration solution (pointing, then distortion, exactly
// as the program projects them) and drawn as Gaussian spots whose flux follows
// the V magnitude, over a sky level with seeded Gaussian noise. The truth list
// says where each star was drawn. The same configuration gives the same image.

#include <cstdint>
#include <vector>

#include "astro/projection.h"
#include "astro/skyfit_solution.h"
#include "catalog/catalog_star.h"
#include "imaging/image.h"

namespace star_field {

// One star as drawn. `x`, `y` follow the program's pixel convention: (0, 0)
// is the centre of the top-left pixel.
struct TruthStar {
    std::int32_t id = 0;  // catalogue hr (or the caller's id for PaintStars)
    double x = 0.0;       // distorted image position, pixels
    double y = 0.0;
    float vmag = 0.0f;
    double flux = 0.0;  // gray levels summed over the whole spot
    double peak = 0.0;  // height of the spot's centre above the sky
    // Expected SNR of the program's star measurement (radius 40): the flux
    // against the noise of the half of a 10 px aperture that lies above the
    // median sky, as that measurement counts it.
    double snr = 0.0;
};

struct StarFieldConfig {
    int width = 1920;
    int height = 1080;
    // Pointing and distortion; the image centre (width / 2, height / 2) is
    // passed as (cx, cy) and as the distortion's half sizes.
    SkyFitSolution solution = DefaultSolution();
    ProjectionContext projection;  // jd <= 0: plain J2000
    float mag_limit = 6.5f;        // fainter catalogue stars are not drawn
    double flux_mag0 = 60000.0;    // spot flux of a magnitude-0 star
    double sigma_px = 1.2;         // Gaussian sigma of every spot
    double sky_level = 20.0;
    double noise_sigma = 2.0;  // Gaussian noise; 0 gives a noise-free image
    std::uint32_t seed = 1;
    // Stars drawn only when at least this far inside the image (pixels).
    double edge_margin = 0.0;

    // 1920x1080 at about 150"/px, roll 0.3 rad, pointing-only, J2000.
    static SkyFitSolution DefaultSolution();
};

struct StarField {
    Image image;                   // owned Gray8, width x height
    std::vector<TruthStar> truth;  // the stars drawn, in catalogue order
};

// Spot flux of a star of magnitude `vmag` under `config`.
double FluxForMagnitude(const StarFieldConfig& config, double vmag);

// Where the catalogue's stars (brighter than the limit, inside the image by
// the margin) land; nothing is drawn.
std::vector<TruthStar> ProjectCatalog(const StarFieldConfig& config, CatalogView catalog);

// Draws the given stars at their x, y with their flux over the sky and noise
// of `config`; each spot is the Gaussian integrated over every pixel, so
// sub-pixel positions are exact in a noise-free image. Values round to the
// nearest level and clamp to 0..255.
Image PaintStars(const StarFieldConfig& config, const std::vector<TruthStar>& stars);

// ProjectCatalog, then PaintStars.
StarField RenderStarField(const StarFieldConfig& config, CatalogView catalog);

// A width x height camera at 110"/px with a little radial distortion (type 1,
// 0.02), roll 0.3 rad, aimed at (alt, az) in degrees under `context` (its
// station and time), calibrated at `unix_time`: converged, with photometry.
SkyFitSolution AimedCamera(const ProjectionContext& context, double alt_deg, double az_deg, double unix_time, int width,
                           int height);

}  // namespace star_field
