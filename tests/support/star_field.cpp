/*
 * Places catalogue stars on a camera's image and paints them as Gaussian spots. RenderStarField
 * feeds the list from ProjectCatalog straight into PaintStars, so the truth list and the picture
 * describe the same stars. PaintStars uses only each star's position and flux, so hand-made lists
 * work as well; magnitude, peak and SNR are there for the reader of the list.
 */
#include "tests/support/star_field.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "astro/time_coords.h"

namespace star_field {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Share of a unit Gaussian of sigma s centred at m that falls in [a, b).
double GaussianShare(double a, double b, double m, double s) {
    // s must be above zero. For sigma 1.2, a pixel centred on the spot gets about 0.323 of the
    // light along one axis.
    const double k = 1.0 / (s * std::sqrt(2.0));
    return 0.5 * (std::erf((b - m) * k) - std::erf((a - m) * k));
}

double ExpectedSnr(const StarFieldConfig& config, double flux) {
    constexpr double kApertureRadius = 10.0;
    // Half the aperture is about 157 pixels. The sky level counts as a variance beside the squared
    // noise sigma, and the flux adds its own: with the defaults, flux 1000 gives 1000 / sqrt(157 *
    // 24 + 1000), about 14.5.
    const double n = 0.5 * kPi * kApertureRadius * kApertureRadius;
    const double noise2 = config.noise_sigma * config.noise_sigma + config.sky_level;
    return flux / std::sqrt(n * noise2 + flux);
}

}  // namespace

SkyFitSolution StarFieldConfig::DefaultSolution() {
    SkyFitSolution s;
    s.pointing.ra0_rad = 1.45;  // Orion and Taurus
    s.pointing.dec0_rad = 0.15;
    s.pointing.roll_rad = 0.3;
    s.pointing.scale_x = 150.0;
    s.pointing.scale_y = 150.0;
    s.pointing.pos_angle_ref_rad = 0.3;
    s.converged = true;
    return s;
}

double FluxForMagnitude(const StarFieldConfig& config, double vmag) {
    // Five magnitudes are a factor of 100: with flux_mag0 60000, magnitude 5 gives 600.
    return config.flux_mag0 * std::pow(10.0, -0.4 * vmag);
}

std::vector<TruthStar> ProjectCatalog(const StarFieldConfig& config, CatalogView catalog) {
    const double cx = config.width / 2.0;
    const double cy = config.height / 2.0;
    SkyFitPointing pointing;
    // Done once for all stars, into a copy, so the caller's solution stays as configured.
    RotatePointingToTime(config.solution.pointing, config.projection, cx, cy, pointing, &config.solution.distortion);
    // Height of a two-dimensional Gaussian of unit volume, about 0.11 for sigma 1.2; a flux of 600
    // then peaks near 66.
    const double amplitude = 1.0 / (2.0 * kPi * config.sigma_px * config.sigma_px);
    std::vector<TruthStar> out;
    for (std::size_t i = 0; i < catalog.count; ++i) {
        const CatalogStar& star = catalog.stars[i];
        // Written as a negation so that a NaN magnitude is skipped too; a star exactly at the
        // limit is kept.
        if (!(star.vmag <= config.mag_limit)) continue;
        double x = 0.0;
        double y = 0.0;
        if (!ProjectJ2000ToPixel(pointing, config.projection, star.ra_rad, star.dec_rad, cx, cy, x, y)) continue;
        // Distort changes offsets from the image centre in place, hence the subtraction before and
        // the addition after.
        double dx = x - cx;
        double dy = y - cy;
        config.solution.distortion.Distort(cx, cy, dx, dy);
        x = cx + dx;
        y = cy + dy;
        const double m = config.edge_margin;
        // Tested after distortion, which can carry a star across the border. With width 1920 and
        // margin 12, x may run from 12 to 1907.
        if (!(x >= m && y >= m && x <= config.width - 1 - m && y <= config.height - 1 - m)) continue;
        TruthStar t;
        t.id = star.hr;
        t.x = x;
        t.y = y;
        t.vmag = star.vmag;
        t.flux = FluxForMagnitude(config, star.vmag);
        t.peak = t.flux * amplitude;
        t.snr = ExpectedSnr(config, t.flux);
        out.push_back(t);
    }
    return out;
}

Image PaintStars(const StarFieldConfig& config, const std::vector<TruthStar>& stars) {
    const int w = config.width;
    const int h = config.height;
    // Light adds up in doubles and is rounded once at the end, so faint overlapping spots are not
    // lost.
    std::vector<double> acc(static_cast<std::size_t>(w) * h, config.sky_level);
    // Five sigma, plus one pixel for rounding the centre: sigma 1.2 gives 7, a 15-pixel window.
    const int reach = static_cast<int>(std::ceil(5.0 * config.sigma_px)) + 1;
    std::vector<double> share_x(2 * reach + 1);
    std::vector<double> share_y(2 * reach + 1);
    for (const TruthStar& s : stars) {
        const int ix = static_cast<int>(std::lround(s.x));
        const int iy = static_cast<int>(std::lround(s.y));
        for (int k = -reach; k <= reach; ++k) {
            // The Gaussian separates by axis, so one row and one column of shares, multiplied
            // below, give the integral over each pixel.
            share_x[k + reach] = GaussianShare(ix + k - 0.5, ix + k + 0.5, s.x, config.sigma_px);
            share_y[k + reach] = GaussianShare(iy + k - 0.5, iy + k + 0.5, s.y, config.sigma_px);
        }
        for (int yy = std::max(iy - reach, 0); yy <= std::min(iy + reach, h - 1); ++yy) {
            const double fy = s.flux * share_y[yy - iy + reach];
            double* row = acc.data() + static_cast<std::size_t>(yy) * w;
            for (int xx = std::max(ix - reach, 0); xx <= std::min(ix + reach, w - 1); ++xx)
                row[xx] += fy * share_x[xx - ix + reach];
        }
    }
    Image img(static_cast<uint64_t>(w), static_cast<uint64_t>(h), ImageFormatGray8);
    std::mt19937 rng(config.seed);
    // The distribution requires a positive sigma; the 1.0 stands in when noise is off and is then
    // never drawn from.
    std::normal_distribution<double> noise(0.0, config.noise_sigma > 0.0 ? config.noise_sigma : 1.0);
    const bool noisy = config.noise_sigma > 0.0;
    for (int yy = 0; yy < h; ++yy) {
        uint8_t* row = img.Row(static_cast<uint64_t>(yy));
        const double* src = acc.data() + static_cast<std::size_t>(yy) * w;
        for (int xx = 0; xx < w; ++xx) {
            const double v = src[xx] + (noisy ? noise(rng) : 0.0);
            // Clamping comes before the narrowing cast, which would otherwise wrap a bright 300 to
            // 44.
            row[xx] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
    }
    return img;
}

StarField RenderStarField(const StarFieldConfig& config, CatalogView catalog) {
    StarField field;
    field.truth = ProjectCatalog(config, catalog);
    field.image = PaintStars(config, field.truth);
    return field;
}

SkyFitSolution AimedCamera(const ProjectionContext& context, double alt_deg, double az_deg, double unix_time, int width,
                           int height) {
    constexpr double kDeg = 3.14159265358979323846 / 180.0;
    SkyFitSolution s;
    s.pointing.scale_x = s.pointing.scale_y = 110.0;
    s.pointing.f_scale_px_per_deg = 3600.0 / 110.0;
    s.pointing.roll_rad = s.pointing.pos_angle_ref_rad = 0.3;
    s.pointing.ref_time_unix = unix_time;
    HorizontalToJ2000(context.jd, context.lat_rad, context.lon_rad, false, alt_deg * kDeg, az_deg * kDeg,
                      s.pointing.ra0_rad, s.pointing.dec0_rad);
    s.distortion.type = 1;
    s.distortion.force_distortion_centre = true;
    s.distortion.equal_aspect = true;
    s.distortion.asymmetry_corr = false;
    s.distortion.params_rev_x = {0.02};
    s.distortion.params = {0.02};
    s.rms_px = 0.5;
    s.rms_arcsec = 55.0;
    s.converged = true;
    s.mag_lev = 7.25;
    s.photom_valid = true;
    // Comes last because it is handed the finished distortion along with the context and half
    // sizes.
    s.pointing.Normalize(&context, width * 0.5, height * 0.5, &s.distortion);
    return s;
}

}  // namespace star_field
