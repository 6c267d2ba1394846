/*
 * Tests the measurement of one star in an 8-bit grey image: from a rough start position to centre,
 * flux, peak, width and quality. Hand-painted images pin down rounding, background, gamma and the
 * limits on how far the centre may move, with numbers that can be checked on paper. Rendered star
 * fields then test accuracy, once without noise and once on a bright noisy sky. A successful call
 * fills the observation but keeps its id, lock and magnitude; a refused one leaves the checked
 * fields as they were.
 */
#include "solve/star_measurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/star_field.h"

namespace {

// A Gray8 image filled with `level`, with single pixels set by hand.
Image Flat(int w, int h, uint8_t level) {
    Image img(static_cast<uint64_t>(w), static_cast<uint64_t>(h), ImageFormatGray8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.Row(static_cast<uint64_t>(y))[x] = level;
    return img;
}

// Does no range check, so callers must keep x and y inside the image.
void Set(Image& img, int x, int y, uint8_t v) {
    img.Row(static_cast<uint64_t>(y))[x] = v;
}

// Every pixel within `r` (< r, Euclidean) of (x, y) set to v.
void Disc(Image& img, int x, int y, double r, uint8_t v) {
    // The loops go one pixel past the truncated radius so that fractional radii are covered. For r
    // = 1.5 the diagonal at 1.41 counts, which fills a 3 x 3 block; for r = 2.5 the result is a 5
    // x 5 block without its corners, since (2, 2) is 2.83 away.
    for (int j = -static_cast<int>(r) - 1; j <= static_cast<int>(r) + 1; ++j)
        for (int i = -static_cast<int>(r) - 1; i <= static_cast<int>(r) + 1; ++i)
            if (std::hypot(i, j) < r) Set(img, x + i, y + j, v);
}

// One start position on one image. `image` is a function so that each picture is painted when its
// case runs, and `check` may be null where a refusal is expected.
struct Case {
    std::string name;
    std::function<Image()> image;
    double x, y;
    int radius;
    float gamma;
    bool ok;
    std::function<void(const StarObservation&)> check;
};

Image SpotNear(double x, double y) {
    star_field::StarFieldConfig config;
    config.width = 64;
    config.height = 64;
    // Without noise, the expected centre depends on the rendering alone.
    config.noise_sigma = 0.0;
    star_field::TruthStar t;
    t.x = x;
    t.y = y;
    t.flux = 3000.0;
    return star_field::PaintStars(config, {t});
}

// A bright E = 2 star at (32, 32) (a 255 pixel, its ring at 120, the next
// ring at 100) with a wide 255 blob from dx = 4 to 9 that drags the centroid.
Image StarWithBlob() {
    Image img = Flat(64, 64, 20);
    // Painted from the widest disc inwards, because each later call overwrites the middle of the
    // one before.
    Disc(img, 32, 32, 2.5, 100);
    Disc(img, 32, 32, 1.5, 120);
    Set(img, 32, 32, 255);
    for (int y = 28; y <= 36; ++y)
        for (int x = 36; x <= 41; ++x) Set(img, x, y, 255);
    return img;
}

// Hot pixel at (30, 30) on 30; the ring 3 < d <= 6 around its upper-left
// neighbour (29, 29), where the peak search lands, is half 10 and half 30.
Image EvenRing() {
    Image img = Flat(64, 64, 30);
    for (int j = -6; j <= 6; ++j)
        for (int i = -6; i <= 6; ++i) {
            const int d2 = i * i + j * j;
            // Keeps the ring 3 < d <= 6. The hot pixel sits at offset (1, 1) from the ring's
            // centre, squared distance 2, so it is not a background sample.
            if (d2 <= 9 || d2 > 36) continue;
            // Picks exactly one of each opposite pair (i, j) and (-i, -j). That splits the ring
            // into equal halves of 10 and 30, so the two middle values of the sorted ring differ.
            if (i < 0 || (i == 0 && j < 0)) Set(img, 29 + i, 29 + j, 10);
        }
    Set(img, 30, 30, 100);
    return img;
}

// A star at (32, 32) and a lone 70 pixel at (36, 32), four pixels right.
Image WithSideLight(bool wide) {
    Image img = Flat(64, 64, 20);
    if (wide) {
        // The wide star has a strong inner disc, the narrow one a faint 3 x 3 skirt. This
        // difference sets E and with it the centroid radius, while the side pixel stays the same.
        Disc(img, 32, 32, 2.5, 150);
        Set(img, 32, 32, 200);
    } else {
        Disc(img, 32, 32, 1.5, 30);
        Set(img, 32, 32, 200);
    }
    Set(img, 36, 32, 70);
    return img;
}

TEST(MeasureStar, Cases) {
    // The first rows test start positions beyond the edge. From column -2 the box keeps columns 0
    // to 2, so it reaches 4 columns; from -3 just 0 and 1 would remain. On the right, column 65
    // keeps 61 to 63 and column 66 keeps two, which is too narrow.
    const std::vector<Case> cases = {
        {"start rounds to column -2: box of 3 columns", [] { return SpotNear(3.0, 30.0); }, -2.49, 30, 40, 1.0f, true,
         [](const StarObservation& o) {
             EXPECT_NEAR(o.x, 3.0, 0.1);
             // The raw position keeps the start as given, not rounded and not moved to the star.
             EXPECT_DOUBLE_EQ(o.raw_x, -2.49);
         }},
        {"-2.5 rounds away from zero to -3: too narrow", [] { return SpotNear(3.0, 30.0); }, -2.5, 30, 40, 1.0f, false,
         nullptr},
        {"2.5 rounds to 3 (the peak found from there)",
         [] {
             // Start 30.5 tells rounding away from zero from rounding to even: 31 + 3 reaches
             // column 34, 30 + 3 does not.
             Image img = Flat(64, 64, 20);
             Set(img, 34, 8, 200);  // within s = 3 of column 31, not of 30
             return img;
         },
         30.5, 8, 12, 1.0f, true, [](const StarObservation& o) { EXPECT_FLOAT_EQ(o.x, 34.0); }},
        {"start rounds to column W + 1: still 3 columns", [] { return SpotNear(60.0, 30.0); }, 64.5, 30, 40, 1.0f, true,
         [](const StarObservation& o) { EXPECT_NEAR(o.x, 60.0, 0.1); }},
        {"W + 2 fails", [] { return SpotNear(60.0, 30.0); }, 65.5, 30, 40, 1.0f, false, nullptr},
        {"flat patch", [] { return Flat(64, 64, 50); }, 32, 32, 40, 1.0f, false, nullptr},
        {"hot pixel",
         [] {
             Image img = Flat(64, 64, 20);
             Set(img, 30, 30, 200);
             return img;
         },
         30, 30, 40, 1.0f, true,
         [](const StarObservation& o) {
             EXPECT_FLOAT_EQ(o.x, 30.0);
             EXPECT_FLOAT_EQ(o.y, 30.0);
             // Flux is net of the background, 200 - 20, whereas the peak below stays the plain
             // pixel value.
             EXPECT_DOUBLE_EQ(o.flux, 180.0);
             EXPECT_DOUBLE_EQ(o.peak, 200.0);
             // All the light lies in one pixel at the centroid, so there is no spread to measure.
             EXPECT_DOUBLE_EQ(o.fwhm, 0.0);
             EXPECT_EQ(o.quality, 0.0f);
             EXPECT_TRUE(o.manual);
         }},
        {"gamma 2.2 maps 64 to about 136",
         [] {
             // On a black background the flux equals the mapped pixel: 255 x (64 / 255)^(1 / 2.2)
             // is about 136.0.
             Image img = Flat(64, 64, 0);
             Set(img, 30, 30, 64);
             return img;
         },
         30, 30, 40, 2.2f, true, [](const StarObservation& o) { EXPECT_NEAR(o.flux, 136.0, 0.05); }},
        {"gamma 1.005 is the identity",
         [] {
             // So close to 1 the curve is skipped: applied in full it would give about 64.4, and
             // the test wants exactly 64.
             Image img = Flat(64, 64, 0);
             Set(img, 30, 30, 64);
             return img;
         },
         30, 30, 40, 1.005f, true, [](const StarObservation& o) { EXPECT_DOUBLE_EQ(o.flux, 64.0); }},
        {"even ring: upper middle value is the background", EvenRing, 30, 30, 12, 1.0f, true,
         [](const StarObservation& o) {
             EXPECT_DOUBLE_EQ(o.flux, 70.0);  // 100 - 30; the mean of the middle pair would give 80 + 29 x 10
             EXPECT_FLOAT_EQ(o.x, 30.0);
         }},
        {"drift held at M = 3 from the peak", StarWithBlob, 29, 32, 40, 1.0f, true,
         [](const StarObservation& o) {
             // The peak is at column 32 and the blob pulls right, so the centre stops at 32 + 3 =
             // 35.
             EXPECT_NEAR(o.x, 35.0, 1e-4);
             EXPECT_NEAR(o.y, 32.0, 1e-4);
             EXPECT_DOUBLE_EQ(o.raw_x, 29.0);
         }},
        {"radius 12, E = 1: centroid radius 5 reaches the side light", [] { return WithSideLight(false); }, 32, 32, 12,
         1.0f, true, [](const StarObservation& o) { EXPECT_NEAR(o.x, 32.0 + 200.0 / 310.0, 1e-4); }},
        {"radius 12, E = 2: centroid radius 3 does not", [] { return WithSideLight(true); }, 32, 32, 12, 1.0f, true,
         [](const StarObservation& o) { EXPECT_NEAR(o.x, 32.0, 1e-4); }},
    };
    // The narrow side light row works out as follows: above the background of 20 the star gives
    // 180, its eight neighbours 80 and the side pixel 50, together 310. The side pixel lies 4
    // columns out, so it shifts the centre by 50 x 4 / 310, about 0.65.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image img = c.image();
        StarObservation obs;
        // These values differ from what a measurement would produce, so any overwriting shows.
        // `manual` starts false because a successful call must set it.
        obs.id = 77;
        obs.locked = true;
        obs.mag = 5.5;
        obs.manual = false;
        const StarObservation before = obs;
        const bool ok = MeasureStar(img, c.x, c.y, c.radius, obs, c.gamma);
        ASSERT_EQ(ok, c.ok);
        EXPECT_EQ(obs.id, 77);
        EXPECT_TRUE(obs.locked);
        EXPECT_EQ(obs.mag, 5.5);
        if (ok && c.check) c.check(obs);
        // A refusal must not leave a half-written observation behind.
        if (!ok) {
            EXPECT_EQ(obs.x, before.x);
            EXPECT_FALSE(obs.manual);
        }
    }
}

TEST(MeasureStar, RejectsUnusableImages) {
    StarObservation obs;
    Image empty;
    EXPECT_FALSE(MeasureStar(empty, 1, 1, 40, obs, 1.0f));
    EXPECT_FALSE(MeasureStarAt(empty, 1, 1, 40, obs, 1.0f));
    // Large enough to measure, so the pixel format is the reason for the refusal.
    Image bgr(64, 64, ImageFormatBgr24);
    EXPECT_FALSE(MeasureStar(bgr, 30, 30, 40, obs, 1.0f));
    const Image gray = SpotNear(30, 30);
    EXPECT_FALSE(MeasureStar(gray, std::nan(""), 30, 40, obs, 1.0f));
    // The same image and radius succeed with a finite x, which ties the refusal above to the NaN.
    EXPECT_TRUE(MeasureStarAt(gray, 30, 30, 40, obs, 1.0f));
}

TEST(MeasureStar, NoiseFreeRenderedStarsCentreWithinFiveHundredths) {
    star_field::StarFieldConfig config;
    config.width = 160;
    config.height = 160;
    config.noise_sigma = 0.0;
    const double offsets[][2] = {{0.0, 0.0}, {0.25, -0.1}, {0.5, 0.5}, {-0.37, 0.21}, {0.49, -0.49}, {0.11, 0.73}};
    std::vector<star_field::TruthStar> stars;
    int k = 0;
    for (const auto& o : offsets) {
        star_field::TruthStar t;
        // Stars sit on a 3 x 2 grid about 50 px apart, more than the radius of 40 used below, with
        // different sub-pixel offsets.
        t.id = k;
        t.x = 30.0 + 50.0 * (k % 3) + o[0];
        t.y = 40.0 + 70.0 * (k / 3) + o[1];
        t.flux = star_field::FluxForMagnitude(config, 3.0 + 0.3 * k);
        stars.push_back(t);
        ++k;
    }
    const Image img = star_field::PaintStars(config, stars);
    for (const auto& t : stars) {
        StarObservation obs;
        // Starts about 2 px off, so the result must come from finding the peak and not from
        // echoing the start.
        ASSERT_TRUE(MeasureStar(img, t.x + 1.7, t.y - 1.2, 40, obs, 1.0f)) << t.id;
        EXPECT_NEAR(obs.x, t.x, 0.05) << t.id;
        EXPECT_NEAR(obs.y, t.y, 0.05) << t.id;
        EXPECT_GT(obs.quality, 0.0f);
        // about sqrt(2) x the Gaussian's own 2.3548 sigma (kept as the stored rows use it)
        EXPECT_NEAR(obs.fwhm / (2.3548 * config.sigma_px), std::sqrt(2.0), 0.25);
    }
}

// On a bright, noisy sky (dawn) the positive half of the noise in the wide
// photometry aperture must not become the star's width: faint and bright
// stars alike keep near the width of a noise-free one.
TEST(MeasureStar, WidthOnANoisySkyStaysNearTheStarsOwn) {
    star_field::StarFieldConfig config;
    config.width = 320;
    config.height = 160;
    // The sky is 20 noise sigmas above zero, so the dark side of the noise is not cut off at
    // black.
    config.sky_level = 120.0;
    config.noise_sigma = 6.0;
    std::vector<star_field::TruthStar> stars;
    for (int k = 0; k < 10; ++k) {
        star_field::TruthStar t;
        t.id = k;
        t.x = 30.0 + 60.0 * (k % 5) + 0.3;
        t.y = 40.0 + 80.0 * (k / 5) - 0.2;
        t.flux = star_field::FluxForMagnitude(config, 3.5 + 0.2 * k);  // peaks about 40 to 300 above the sky
        stars.push_back(t);
    }
    const Image img = star_field::PaintStars(config, stars);
    // The noise-free width by this measure, including the same sqrt(2) factor as in the test
    // above.
    const double own = std::sqrt(2.0) * 2.3548 * config.sigma_px;
    for (const auto& t : stars) {
        StarObservation obs;
        ASSERT_TRUE(MeasureStar(img, t.x, t.y, 40, obs, 1.0f)) << t.id;
        // The faintest, about 8 noise sigmas high, still widen a little.
        EXPECT_GT(obs.fwhm, 0.6 * own) << t.id;
        EXPECT_LT(obs.fwhm, 1.6 * own) << t.id;
    }
}

}  // namespace
