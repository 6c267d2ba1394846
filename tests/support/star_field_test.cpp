/*
 * Checks projection and painting separately, so that a failure points at one of them. Two tests
 * run the bright star catalogue through the camera and compare positions, one by inverting the
 * pointing and one by repeating the distortion. The other two paint hand-made or empty lists and
 * look at the pixels, for spot centres and for seeded noise.
 */
#include "tests/support/star_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "catalog/bright_star_catalog.h"

namespace star_field {
namespace {

// Background-subtracted first moment over a (2r+1)^2 box around (x, y).
void Centroid(const Image& img, double sky, double x, double y, int r, double& cx, double& cy) {
    // The box must lie inside the image and hold some light, since rows are read directly and the
    // sums are divided by the total weight.
    double sw = 0.0, sx = 0.0, sy = 0.0;
    const int ix = static_cast<int>(std::lround(x));
    const int iy = static_cast<int>(std::lround(y));
    for (int yy = iy - r; yy <= iy + r; ++yy)
        for (int xx = ix - r; xx <= ix + r; ++xx) {
            // Left in, the even sky would pull the result towards the middle of the box.
            const double w = img.Row(static_cast<uint64_t>(yy))[xx] - sky;
            sw += w;
            sx += w * xx;
            sy += w * yy;
        }
    cx = sx / sw;
    cy = sy / sw;
}

TEST(StarField, CatalogueStarsLandWhereTheProgramProjectsThem) {
    StarFieldConfig config;
    const StarField field = RenderStarField(config, GetBrightStarCatalog());
    ASSERT_EQ(field.image.width, 1920u);
    ASSERT_EQ(field.image.height, 1080u);
    ASSERT_EQ(field.image.format, ImageFormatGray8);
    // Keeps the loop below from passing on an empty or nearly empty list.
    ASSERT_GT(field.truth.size(), 100u);

    const double cx = config.width / 2.0, cy = config.height / 2.0;
    const CatalogView view = GetBrightStarCatalog();
    for (const TruthStar& t : field.truth) {
        const CatalogStar* star = nullptr;
        for (std::size_t i = 0; i < view.count && !star; ++i)
            if (view.stars[i].hr == t.id) star = &view.stars[i];
        ASSERT_NE(star, nullptr);
        EXPECT_EQ(t.vmag, star->vmag);
        double ra = 0.0, dec = 0.0;
        // The pointing alone can undo the projection because the default solution carries no
        // distortion and the default context is plain J2000.
        config.solution.pointing.PixelToSky(t.x, t.y, cx, cy, ra, dec);
        // The remainder treats right ascensions just either side of 0 and 2 pi as close, and the
        // cosine turns the difference into distance on the sky. The tolerance is about 0.0002
        // arcseconds.
        EXPECT_NEAR(std::cos(dec) * std::remainder(ra - star->ra_rad, 2 * M_PI), 0.0, 1e-9);
        EXPECT_NEAR(dec, star->dec_rad, 1e-9);
        EXPECT_LE(star->vmag, config.mag_limit);
    }
}

TEST(StarField, NoiseFreeSpotsCentreOnTheirSubPixelPositions) {
    StarFieldConfig config;
    config.width = 64;
    config.height = 64;
    config.noise_sigma = 0.0;
    config.flux_mag0 = 100000.0;  // peaks near 100 above the sky at magnitude 2.5
    std::vector<TruthStar> stars;
    const double offsets[] = {0.0, 0.13, 0.5, 0.77};
    for (int i = 0; i < 4; ++i) {
        TruthStar t;
        t.id = i;
        // Centres fall at x 12, 25.13, 38.5 and 51.77. Spots reach 7 pixels and the measuring box
        // 5, so a neighbour at least 13 pixels away adds nothing.
        t.x = 12.0 + 13.0 * i + offsets[i];
        t.y = 30.0 - offsets[i];
        t.flux = FluxForMagnitude(config, 2.5);
        stars.push_back(t);
    }
    const Image img = PaintStars(config, stars);
    for (const TruthStar& t : stars) {
        double x = 0.0, y = 0.0;
        Centroid(img, config.sky_level, t.x, t.y, 5, x, y);
        EXPECT_NEAR(x, t.x, 0.03) << t.id;
        EXPECT_NEAR(y, t.y, 0.03) << t.id;
    }
    // No spot reaches the corner, so it must hold the bare sky level.
    EXPECT_EQ(img.Row(0)[0], 20);
}

TEST(StarField, SameSeedSameImageOtherSeedOtherNoise) {
    StarFieldConfig config;
    config.width = 200;
    config.height = 100;
    // With no stars the image is sky and noise alone, leaving the seed as the only difference.
    const Image a = PaintStars(config, {});
    const Image b = PaintStars(config, {});
    config.seed = 2;
    const Image c = PaintStars(config, {});
    bool same_ab = true, same_ac = true;
    for (uint64_t y = 0; y < a.height; ++y) {
        same_ab = same_ab && std::memcmp(a.Row(y), b.Row(y), a.width) == 0;
        // One differing byte anywhere is enough to clear the flag.
        same_ac = same_ac && std::memcmp(a.Row(y), c.Row(y), a.width) == 0;
    }
    EXPECT_TRUE(same_ab);
    EXPECT_FALSE(same_ac);
}

TEST(StarField, DistortionMovesStarsAsTheProgramDistorts) {
    StarFieldConfig plain;
    StarFieldConfig bent;
    bent.solution.distortion.type = 4;
    // The lists get the full length for type 4, with zeros everywhere but the first term.
    const int n = PolynomialTermCount(4);
    bent.solution.distortion.params_rev_x.assign(n, 0.0);
    bent.solution.distortion.params_rev_y.assign(n, 0.0);
    bent.solution.distortion.params_rev_x[0] = 3.0;  // a plain shift on the distort side
    bent.solution.distortion.params_rev_y[0] = -2.0;
    const auto a = ProjectCatalog(plain, GetBrightStarCatalog());
    const auto b = ProjectCatalog(bent, GetBrightStarCatalog());
    ASSERT_FALSE(a.empty());
    const double cx = plain.width / 2.0, cy = plain.height / 2.0;
    int compared = 0;
    for (const TruthStar& t : b) {
        const auto it = std::find_if(a.begin(), a.end(), [&](const TruthStar& s) { return s.id == t.id; });
        if (it == a.end()) continue;  // shifted in from outside the frame
        ++compared;
        double dx = it->x - cx, dy = it->y - cy;
        bent.solution.distortion.Distort(cx, cy, dx, dy);
        // ProjectCatalog does the same arithmetic on the same undistorted position, so the match
        // can be this tight.
        EXPECT_DOUBLE_EQ(t.x, cx + dx);
        EXPECT_DOUBLE_EQ(t.y, cy + dy);
        // The comparisons above would also hold if Distort did nothing; this one demands a real
        // shift.
        EXPECT_GT(std::hypot(t.x - it->x, t.y - it->y), 1.0);
    }
    // Stars without a partner are skipped, so this makes sure enough pairs were really compared.
    EXPECT_GT(compared, 100);
}

}  // namespace
}  // namespace star_field
