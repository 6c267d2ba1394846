#include "solve/star_extraction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "solve/simplexy_significance.h"
#include "catalog/bright_star_catalog.h"
#include "platform/process_memory.h"
#include "tests/support/prompt_decommit.h"
#include "tests/support/solve_frames.h"
#include "tests/support/star_field.h"

extern "C" {
#include <astrometry/image2xy.h>
#include <astrometry/simplexy.h>
}

namespace {

using star_field::StarFieldConfig;
using star_field::TruthStar;

struct Nearest {
    const StarObservation* obs = nullptr;
    double distance = 1e9;
};

Nearest NearestTo(const std::vector<StarObservation>& stars, double x, double y) {
    Nearest n;
    for (const auto& s : stars) {
        const double d = std::hypot(s.x - x, s.y - y);
        if (d < n.distance) n = {&s, d};
    }
    return n;
}

class RenderedField : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        StarFieldConfig config;
        config.mag_limit = 6.2f;  // fewer stars than the 400 an extraction returns
        field = new star_field::StarField(star_field::RenderStarField(config, GetBrightStarCatalog()));
    }
    static void TearDownTestSuite() {
        delete field;
        field = nullptr;
    }
    // Blends and neighbours inside the 20 px measurement window pull centroids.
    static bool Crowded(const TruthStar& t) {
        for (const TruthStar& o : field->truth)
            if (o.id != t.id && std::hypot(o.x - t.x, o.y - t.y) < 20.0) return true;
        return false;
    }
    static star_field::StarField* field;
};
star_field::StarField* RenderedField::field = nullptr;

TEST_F(RenderedField, FindsTheVisibleStarsWhereTheyWereDrawn) {
    const StarExtractionResult result = ExtractStars(field->image);
    ASSERT_TRUE(result.error.empty()) << result.error;
    int visible = 0, found = 0;
    double raw_dx = 0.0, raw_dy = 0.0;
    int raw_n = 0;
    for (const TruthStar& t : field->truth) {
        if (t.snr <= 5.0 || t.x < 12 || t.y < 12 || t.x > 1920 - 13 || t.y > 1080 - 13 || Crowded(t)) continue;
        ++visible;
        const Nearest n = NearestTo(result.stars, t.x, t.y);
        if (n.distance < 1.0) {
            ++found;
            raw_dx += n.obs->raw_x - t.x;
            raw_dy += n.obs->raw_y - t.y;
            ++raw_n;
        }
    }
    ASSERT_GT(visible, 50);
    EXPECT_GE(found, 0.95 * visible) << found << " of " << visible;
    ASSERT_GT(raw_n, 0);
    // simplexy counts from 1; uncorrected the mean would sit a whole pixel off
    EXPECT_LT(std::hypot(raw_dx / raw_n, raw_dy / raw_n), 0.2) << raw_dx / raw_n << " " << raw_dy / raw_n;
    for (std::size_t i = 1; i < result.stars.size(); ++i) EXPECT_GE(result.stars[i - 1].snr, result.stars[i].snr);
    for (const auto& s : result.stars) {
        EXPECT_FALSE(s.manual);
        EXPECT_GE(s.id, 1);
        EXPECT_GE(s.snr, 2.5);
    }
}

}  // namespace

namespace {

Image FieldOf(const std::vector<TruthStar>& stars, int w = 200, int h = 120, double noise = 0.0) {
    StarFieldConfig config;
    config.width = w;
    config.height = h;
    config.noise_sigma = noise;
    return star_field::PaintStars(config, stars);
}

TruthStar At(int id, double x, double y, double flux) {
    TruthStar t;
    t.id = id;
    t.x = x;
    t.y = y;
    t.flux = flux;
    return t;
}

TEST(ExtractStars, FailureTexts) {
    const Image blank = FieldOf({});
    StarExtractionParams none;
    none.max_detections = 0;
    Image bgr(64, 64, ImageFormatBgr24);
    const Image empty;
    struct Row {
        const Image* image;
        StarExtractionParams params;
        const char* error;
    } rows[] = {
        {&blank, {}, "simplexy star detection failed"},
        {&blank, none, "simplexy star detection failed"},  // simplexy still runs
        {&bgr, {}, "invalid grayscale image"},
        {&empty, {}, "invalid grayscale image"},
    };
    for (const Row& r : rows) {
        const StarExtractionResult result = ExtractStars(*r.image, r.params);
        EXPECT_EQ(result.error, r.error);
        EXPECT_TRUE(result.stars.empty());
    }
    std::string error = "untouched";
    EXPECT_TRUE(DetectStarsSimplexy(bgr, 10, nullptr).empty());
    EXPECT_TRUE(DetectStarsSimplexy(bgr, 10, &error).empty());
    EXPECT_EQ(error, "invalid grayscale image");
}

TEST(ExtractStars, NoDetectionsConsideredGivesAnEmptyList) {
    const Image img = FieldOf({At(1, 100, 60, 3000)});
    StarExtractionParams params;
    params.max_detections = 0;
    const StarExtractionResult result = ExtractStars(img, params);
    EXPECT_TRUE(result.error.empty());
    EXPECT_TRUE(result.stars.empty());
    params.max_detections = -5;
    EXPECT_TRUE(ExtractStars(img, params).stars.empty());
}

TEST(ExtractStars, BorderMarginOfTenPixels) {
    // Left edge: a peak at 9 px is dropped before measurement, one at 11 px kept.
    const Image img = FieldOf({At(1, 9.0, 30, 3000), At(2, 11.0, 80, 3000)}, 120, 120);
    const StarExtractionResult result = ExtractStars(img);
    ASSERT_EQ(result.stars.size(), 1u) << result.error;
    EXPECT_NEAR(result.stars[0].y, 80.0, 0.1);

    const Image frame(100, 50, ImageFormatGray8);
    struct Row {
        double x, y;
        bool near;
    } rows[] = {{9.99, 20, true}, {10.0, 20, false}, {89.0, 20, false}, {89.01, 20, true},
                {50, 9.5, true},  {50, 39.0, false}, {50, 39.5, true},  {std::nan(""), 20, false}};
    for (const Row& r : rows) EXPECT_EQ(IsNearImageBorder(frame, r.x, r.y, 10), r.near) << r.x << "," << r.y;
}

TEST(ExtractStars, DuplicatesWithinTwoPixelsKeepTheEarlier) {
    StarObservation a;
    a.x = 10.0;
    a.y = 10.0;
    StarObservation b = a;
    b.x = 12.0;
    EXPECT_TRUE(IsDuplicateStar(a, b));
    b.x = 12.01;
    EXPECT_FALSE(IsDuplicateStar(a, b));
    b.x = 10.0 + 2.0 * std::cos(0.7);
    b.y = 10.0 + 2.0 * std::sin(0.7) - 1e-9;
    EXPECT_TRUE(IsDuplicateStar(a, b));

    // Two peaks on one star: the earlier detection's measurement stays.
    const Image img = FieldOf({At(1, 100.3, 60.2, 3000)});
    const std::vector<StarDetection> peaks = {{101.0, 61.0, 0, 0}, {99.0, 59.0, 0, 0}};
    const StarExtractionResult result = MeasureDetections(img, peaks, {});
    ASSERT_EQ(result.stars.size(), 1u);
    EXPECT_EQ(result.stars[0].raw_x, 101.0);
    EXPECT_EQ(result.stars[0].id, 1);
}

TEST(ExtractStars, MaxStarsTakesDetectionOrderAndMinSnrKeepsEquals) {
    const Image img = FieldOf({At(1, 50, 60, 800), At(2, 150, 60, 8000)});
    const std::vector<StarDetection> peaks = {{50, 60, 0, 0}, {150, 60, 0, 0}};
    StarExtractionParams one;
    one.max_stars = 1;
    StarExtractionResult result = MeasureDetections(img, peaks, one);
    ASSERT_EQ(result.stars.size(), 1u);
    EXPECT_NEAR(result.stars[0].x, 50.0, 0.1);  // the faint one came first

    result = MeasureDetections(img, peaks, {});
    ASSERT_EQ(result.stars.size(), 2u);
    EXPECT_NEAR(result.stars[0].x, 150.0, 0.1);  // sorted by SNR
    EXPECT_EQ(result.stars[0].id, 2);            // ids in acceptance order
    const double faint_snr = result.stars[1].snr;

    StarExtractionParams at;
    at.min_snr = faint_snr;
    EXPECT_EQ(MeasureDetections(img, peaks, at).stars.size(), 2u);
    at.min_snr = std::nextafter(faint_snr, 1e9);
    EXPECT_EQ(MeasureDetections(img, peaks, at).stars.size(), 1u);
    one.max_stars = 0;
    EXPECT_TRUE(MeasureDetections(img, peaks, one).stars.empty());
}

TEST_F(RenderedField, FourThreadsAtOnceGiveIdenticalLists) {
    const StarExtractionResult reference = ExtractStars(field->image);
    ASSERT_FALSE(reference.stars.empty());
    std::vector<StarExtractionResult> results(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { results[i] = ExtractStars(field->image); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        ASSERT_EQ(r.stars.size(), reference.stars.size());
        for (std::size_t k = 0; k < r.stars.size(); ++k) {
            EXPECT_EQ(r.stars[k].x, reference.stars[k].x);
            EXPECT_EQ(r.stars[k].y, reference.stars[k].y);
            EXPECT_EQ(r.stars[k].snr, reference.stars[k].snr);
        }
    }
}

}  // namespace

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// A 1080p frame of sky level 20: `noise` 0 gives a blank (overcast) frame.
Image SkyOnly(double noise, std::uint32_t seed = 1) {
    StarFieldConfig config;
    config.noise_sigma = noise;
    config.seed = seed;
    return star_field::PaintStars(config, {});
}

// The parameters and pixels DetectStarsSimplexy hands to the library.
struct SimplexyInput {
    std::vector<float> pixels;
    simplexy_t record{};

    explicit SimplexyInput(const Image& image) : pixels(image.width * image.height) {
        for (std::size_t r = 0; r < image.height; ++r)
            for (std::size_t c = 0; c < image.width; ++c) pixels[r * image.width + c] = image.Row(r)[c];
        std::memset(&record, 0, sizeof(record));
        simplexy_fill_in_defaults(&record);
        record.image = pixels.data();
        record.nx = static_cast<int>(image.width);
        record.ny = static_cast<int>(image.height);
    }
};

// The detection as it ran before the guard: straight into image2xy_run.
std::vector<StarDetection> UnguardedDetections(const Image& image) {
    SimplexyInput in(image);
    std::vector<StarDetection> out;
    if (image2xy_run(&in.record, 2, 3) == 0 && in.record.npeaks >= 1) {
        for (const std::int32_t i : SortDetectionsByFlux(in.record)) {
            if (out.size() == 600) break;
            out.push_back({in.record.x[i] - 1.0, in.record.y[i] - 1.0, in.record.flux[i], in.record.background[i]});
        }
    }
    in.record.image = nullptr;
    simplexy_free_contents(&in.record);
    return out;
}

Image WithHotPixel(Image image) {
    image.Row(500)[700] = 255;
    return image;
}

// Star frames go to the library exactly as before: same peaks, same order,
// same values to the last bit.
TEST(DetectStarsSimplexy, StarFramesGiveTheUnguardedDetections) {
    StarFieldConfig wide = star_field::SixtyDegreeFrame(80.0, 25.0, 17.0, true, 5.0f);
    StarFieldConfig narrow;
    narrow.mag_limit = 6.2f;
    StarFieldConfig faint = narrow;
    faint.flux_mag0 = 4000.0;
    faint.noise_sigma = 3.0;
    struct Case {
        const char* name;
        Image image;
    } cases[] = {
        {"60 degrees with lens", star_field::RenderStarField(wide, GetBrightStarCatalog()).image},
        {"150 arcsec/px", star_field::RenderStarField(narrow, GetBrightStarCatalog()).image},
        {"faint stars in noise", star_field::RenderStarField(faint, GetBrightStarCatalog()).image},
        {"noise only", SkyOnly(2.0)},
    };
    for (const Case& c : cases) {
        const std::vector<StarDetection> before = UnguardedDetections(c.image);
        ASSERT_FALSE(before.empty()) << c.name;
        std::string error;
        const std::vector<StarDetection> now = DetectStarsSimplexy(c.image, 600, &error);
        EXPECT_TRUE(error.empty()) << c.name;
        ASSERT_EQ(now.size(), before.size()) << c.name;
        EXPECT_EQ(std::memcmp(now.data(), before.data(), now.size() * sizeof(StarDetection)), 0) << c.name;
    }
}

// The guard decides on the library's own steps: where it says no pass can
// find a peak, the library finds none either (run here unguarded, so not
// under the leak checker), and a blank frame is still a failure.
TEST(DetectStarsSimplexy, FramesNoPassCanUseNeverReachTheLibrary) {
    struct Case {
        const char* name;
        Image image;
    } cases[] = {
        {"blank", SkyOnly(0.0)},
        {"blank with a hot pixel", WithHotPixel(SkyOnly(0.0))},
    };
    for (const Case& c : cases) {
        SimplexyInput in(c.image);
        EXPECT_EQ(SimplexyFirstSignificantPass(in.record), -1) << c.name;
        EXPECT_FALSE(SimplexyMayFindPeaks(in.record)) << c.name;
        std::string error;
        EXPECT_TRUE(DetectStarsSimplexy(c.image, 600, &error).empty()) << c.name;
        EXPECT_EQ(error, "simplexy star detection failed") << c.name;
        if (!kAddressSanitizer) {
            EXPECT_TRUE(UnguardedDetections(c.image).empty()) << c.name;
        }
    }
}

// Overcast and noise-only frames, extraction after extraction: the process
// stays flat (unguarded, each blank 1080p frame lost about 3.4 MB). Noise-only
// frames do reach the library and lose nothing there, but the allocator keeps
// their freed buffers for up to half a second, about as long as an extraction
// takes: a sample of the resident size then lands anywhere in 0 to 11 MB above
// what is held. Here freed memory goes back at once, so growth is memory kept.
// The address sanitizer keeps freed memory in quarantine, so there the leak
// checker speaks for this instead.
TEST(DetectStarsSimplexy, OvercastFramesDoNotGrowTheProcess) {
    if (kAddressSanitizer) GTEST_SKIP() << "resident size is the sanitizer's";
    PromptDecommit prompt;
    const Image frames[] = {SkyOnly(0.0), WithHotPixel(SkyOnly(0.0)), SkyOnly(2.0, 7)};
    for (int round = 0; round < 2; ++round)
        for (const Image& f : frames) ExtractStars(f);  // every buffer warm
    platform::ProcessMemory start;
    ASSERT_TRUE(platform::SampleProcessMemory(&start));
    for (int round = 0; round < 10; ++round)
        for (const Image& f : frames) ExtractStars(f);
    platform::ProcessMemory end;
    ASSERT_TRUE(platform::SampleProcessMemory(&end));
    const double grown_mb = (static_cast<double>(end.rss) - static_cast<double>(start.rss)) / (1024.0 * 1024.0);
    EXPECT_LT(grown_mb, 5.0) << "from " << start.rss << " to " << end.rss << " bytes";
}

}  // namespace
