// Drawing primitives, the report font and the marker sizes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "report/astrometry_report_input.h"
#include "report/report_canvas.h"
#include "report/report_font.h"
#include "report/report_overlay.h"

namespace {

ReportCanvas Canvas(uint64_t w, uint64_t h, uint8_t value) {
    ReportCanvas c;
    c.image = Image(w, h, ImageFormatBgr24);
    for (uint64_t y = 0; y < h; ++y) std::memset(c.image.Row(y), value, c.image.RowBytes());
    return c;
}

std::array<uint8_t, 3> At(const ReportCanvas& c, uint64_t x, uint64_t y) {
    const uint8_t* p = c.image.Row(y) + 3 * x;
    return {p[0], p[1], p[2]};
}

// Counts a pixel by its first channel alone, so the canvas must start at 0 and the drawing colour
// needs a nonzero first byte.
int LitPixels(const ReportCanvas& c) {
    int n = 0;
    for (uint64_t y = 0; y < c.image.height; ++y)
        for (uint64_t x = 0; x < c.image.width; ++x) n += At(c, x, y)[0] != 0;
    return n;
}

TEST(ReportDrawing, BlendFollowsTheIntegerFormula) {
    ReportCanvas c = Canvas(4, 4, 0);
    BlendPixel(c, 0, 0, {255, 255, 255}, 255);
    BlendPixel(c, 1, 0, {255, 255, 255}, 0);
    BlendPixel(c, 2, 0, {255, 255, 255}, 128);
    // On black the result is channel * alpha / 255: 200 * 180 / 255 is 141.18, stored as 141,
    // while 10 and 30 become 7 and 21.
    BlendPixel(c, 3, 0, {10, 200, 30}, 180);
    // Columns -1 and 4 lie just past either end of the four-pixel row, so these calls have to drop
    // the pixel.
    BlendPixel(c, -1, 0, {255, 255, 255}, 255);
    BlendPixel(c, 4, 0, {255, 255, 255}, 255);
    EXPECT_EQ(At(c, 0, 0), (std::array<uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(At(c, 1, 0), (std::array<uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(At(c, 2, 0), (std::array<uint8_t, 3>{128, 128, 128}));
    EXPECT_EQ(At(c, 3, 0), (std::array<uint8_t, 3>{7, 141, 21}));
}

TEST(ReportDrawing, SegmentsAreClippedToTheCanvas) {
    ReportPoint a{-10, 5};
    ReportPoint b{30, 5};
    ASSERT_TRUE(ClipSegment(20, 10, a, b));
    EXPECT_DOUBLE_EQ(a.x, 0.0);
    // The far end lands on 19, the last column of a 20-wide canvas, not on the width itself.
    EXPECT_DOUBLE_EQ(b.x, 19.0);
    ReportPoint c{-10, 20};
    ReportPoint d{30, 20};
    EXPECT_FALSE(ClipSegment(20, 10, c, d));  // parallel and outside
    // Comparisons with NaN are false, so a test for "outside" alone would let this point through.
    ReportPoint e{NAN, 1};
    ReportPoint f{3, 1};
    EXPECT_FALSE(ClipSegment(20, 10, e, f));

    ReportCanvas canvas = Canvas(20, 10, 0);
    DrawLine(canvas, {-100, 5}, {100, 5}, {255, 255, 255}, 255);
    EXPECT_EQ(LitPixels(canvas), 20);
    ReportCanvas thick = Canvas(20, 10, 0);
    DrawThickLine(thick, {2, 5}, {12, 5}, 3.0f, {255, 255, 255}, 255);
    // Both end columns count: x runs from 2 to 12, which is 11 columns, and rows 4, 5 and 6 make
    // 33 pixels.
    EXPECT_EQ(LitPixels(thick), 11 * 3);  // flat ends, 1.5 each side
    ReportCanvas ring = Canvas(20, 20, 0);
    DrawRing(ring, {10, 10}, 5.0f, 1.0f, {255, 255, 255}, 255);
    EXPECT_EQ(At(ring, 15, 10)[0], 255);
    EXPECT_EQ(At(ring, 10, 10)[0], 0);
    // The offset from the centre is (3, 4), which checks the ring away from the axes.
    EXPECT_EQ(At(ring, 13, 14)[0], 255);  // distance 5
}

TEST(ReportFont, EveryDrawnCharacterHasAGlyph) {
    const std::string drawn = "TIME RA DEC ROLL MATCH RMS PX AS 0123456789.-N";
    for (char c : drawn) {
        // An unknown character yields an all-zero glyph, as '?' does below, so a letter missing
        // from the font would vanish from the report without an error. The space is skipped
        // because it has nothing to draw.
        if (c == ' ') continue;
        EXPECT_NE(GlyphRows(c), (std::array<uint8_t, 7>{})) << "'" << c << "'";
    }
    // "O" is the zero without its slash.
    EXPECT_EQ(GlyphRows('O'), (std::array<uint8_t, 7>{0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}));
    EXPECT_EQ(GlyphRows('0'), (std::array<uint8_t, 7>{0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}));
    EXPECT_EQ(GlyphRows('?'), (std::array<uint8_t, 7>{}));
}

TEST(ReportFont, TextDrawsUpperCaseAndStopsAtTheEdge) {
    ReportCanvas lower = Canvas(40, 10, 0);
    ReportCanvas upper = Canvas(40, 10, 0);
    DrawGlyphText(lower, 1, 1, "rms", {255, 255, 255});
    DrawGlyphText(upper, 1, 1, "RMS", {255, 255, 255});
    EXPECT_EQ(std::memcmp(lower.image.data, upper.image.data, lower.image.stride * 10), 0);
    EXPECT_GT(LitPixels(upper), 0);

    // 14 wide: the third "1" starts at 12 and is cut by the edge.
    ReportCanvas narrow = Canvas(14, 8, 0);
    // With a step of 6 the characters start at 0, 6, 12 and 18. Only columns 12 and 13 of the
    // third fit, and the fourth is wholly outside.
    DrawGlyphText(narrow, 0, 0, "1111", {255, 255, 255});
    EXPECT_EQ(At(narrow, 13, 1)[0], 255);
    EXPECT_EQ(At(narrow, 12, 1)[0], 0);
    ReportCanvas unknown = Canvas(40, 8, 0);
    DrawGlyphText(unknown, 0, 0, "?1", {255, 255, 255});
    EXPECT_EQ(At(unknown, 6 + 2, 0)[0], 255);  // the blank glyph still moves the pen by 6
}

TEST(ReportFont, FixedFigures) {
    EXPECT_EQ(FormatFixed("RMS PX ", 0.0, 3), "RMS PX 0.000");
    EXPECT_EQ(FormatFixed("RA ", 123.456789, 4), "RA 123.4568");
    EXPECT_EQ(FormatFixed("DEC ", -5.25, 4), "DEC -5.2500");
    EXPECT_EQ(FormatFixed("TIME ", 1768485600.0, 3), "TIME 1768485600.000");
    // 1e20 is beyond the 64-bit integer range, so the digits cannot come from a cast to an
    // integer.
    EXPECT_EQ(FormatFixed("", 1e20, 1), "100000000000000000000.0");
}

TEST(ReportMarkers, Sizes) {
    EXPECT_FLOAT_EQ(CatalogMarkerRadius(3.0f, 3.0f), 3.0f);
    EXPECT_FLOAT_EQ(CatalogMarkerRadius(6.0f, 0.0f), 24.0f);
    // The expected values fit 0.5 * (d + 0.5)^2.512, where d is the first argument minus the
    // second, held between 3 and 24. For d = 3 that is about 11.6; d = 0 gives about 0.09, raised
    // to 3, and d = 6 about 55, cut to 24.
    EXPECT_NEAR(CatalogMarkerRadius(6.0f, 3.0f), 0.5 * std::pow(3.5, 2.512), 1e-4);
    // The half size is half the width, held between 5 and 25: 8 gives 4, raised to 5, and 100
    // gives 50, cut to 25. Widths of 0.5 and below get 6 instead.
    const std::pair<double, float> halves[] = {{0.4, 6.0f}, {0.5, 6.0f}, {8.0, 5.0f}, {30.0, 15.0f}, {100.0, 25.0f}};
    for (const auto& [fwhm, half] : halves) EXPECT_EQ(ObservationMarkerHalfSize(fwhm), half) << fwhm;
}

TEST(ReportMarkers, NoNorthArrowAtThePole) {
    AstrometryReportInput input;
    input.image_width = 640;
    input.image_height = 480;
    SkyFitPointing pointing;
    pointing.ra0_rad = 1.0;
    // At a declination of 90 degrees every direction leads south, so there is no north to return.
    // Only the declination changes for the second call.
    pointing.dec0_rad = 3.141592653589793 / 2;
    pointing.scale_x = pointing.scale_y = 100.0;
    ProjectionContext plain;
    ReportPoint north;
    EXPECT_FALSE(NorthDirection(input, pointing, plain, north));
    pointing.dec0_rad = 0.3;
    ASSERT_TRUE(NorthDirection(input, pointing, plain, north));
    EXPECT_NEAR(std::hypot(north.x, north.y), 1.0, 1e-12);
}

}  // namespace
