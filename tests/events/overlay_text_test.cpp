/*
 * Checks the event caption from its text down to its pixels. The text tests compare OverlayText
 * and DecodeUtf8 with fixed results and need no font, while the DrawTest cases are skipped when
 * the font file is absent. The drawing tests fill an image with one flat value, draw, and read the
 * bytes back, so a byte that differs from the fill comes from the caption.
 */
#include "events/overlay_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "records/app_config.h"
#include "tests/events/utc_zone.h"

namespace {

struct CaptionCase {
    const char* station;
    const char* tag;
    double t;
    const char* expected;
};

TEST(OverlayTextTest, CaptionJoinsStationTagAndLocalTime) {
    // The expected strings are in UTC, so the zone is set before any caption is formatted.
    UseUtcLocalTime();
    // Times round to the nearest millisecond: the 0.4 ms in 1718007200.0004 drops to .000, while
    // 100.9996 s carries into second 41. An empty station or tag leaves no stray space.
    const CaptionCase cases[] = {
        {"MySite", "cam1", 100.9996, "MySite cam1 1970-01-01 00:01:41.000"},  // 999.6 ms carries
        {"MySite", "", 1718007200.123, "MySite 2024-06-10 08:13:20.123"},
        {"", "", 1718007200.5, "2024-06-10 08:13:20.500"},
        {"", "East", 0.0, "East 1970-01-01 00:00:00.000"},
        {"Site", "cam", 1718007200.0004, "Site cam 2024-06-10 08:13:20.000"},
    };
    for (const CaptionCase& c : cases) {
        AppConfig config;
        config.station.name = c.station;
        EXPECT_EQ(OverlayText(&config, c.tag, c.t), c.expected) << c.t;
    }
}

TEST(OverlayTextTest, DecodeUtf8DropsBrokenSequences) {
    struct Case {
        const char* text;
        std::vector<uint32_t> codes;
    };
    // E6 98 9F loses its marker bits to give hex 6, 18 and 1F, which join to 0x661F. The truncated
    // case splits its literal because A is a hex digit and would otherwise be read as part of the
    // escape before it.
    const Case cases[] = {
        {"ab", {'a', 'b'}},
        {"\xE6\x98\x9F", {0x661F}},
        {"\xF0\x9F\x8C\xA0!", {0x1F320, '!'}},
        {"\xE6\x98"
         "A",
         {'A'}},               // truncated sequence before an ASCII letter
        {"\x80\xBFx", {'x'}},  // stray continuation bytes
        {"\xF8x", {'x'}},
        {"\xC3", {}},  // cut by the end of the text
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeUtf8(c.text), c.codes) << c.text;
}

class DrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(OverlayFontPath())) GTEST_SKIP() << "overlay font not installed";
    }
};

TEST_F(DrawTest, RefusesBadArguments) {
    std::vector<uint8_t> px(64 * 48 * 4, 100);
    struct Case {
        uint8_t* pixels;
        int stride, width, height, channels;
        const char* text;
    };
    // The lone byte 0x80 decodes to no code points, so that caption is refused like an empty one.
    const Case cases[] = {
        {nullptr, 64, 64, 48, 1, "x"},   {px.data(), 64, 64, 48, 1, nullptr}, {px.data(), 64, 64, 48, 1, ""},
        {px.data(), 64, 0, 48, 1, "x"},  {px.data(), 64, 64, 0, 1, "x"},      {px.data(), 0, 64, 48, 1, "x"},
        {px.data(), 64, 64, 48, 4, "x"}, {px.data(), 64, 64, 48, 1, "\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(DrawOverlayText(c.pixels, c.stride, c.width, c.height, c.channels, c.text));
    }
    for (uint8_t v : px) ASSERT_EQ(v, 100);
}

// Bottom band of a 1080-row image is 70 rows: the caption lands there only,
// white inside the glyphs with a dark outline around them.
TEST_F(DrawTest, GrayCaptionStaysInTheBottomBand) {
    const int w = 640, h = 1080;
    std::vector<uint8_t> px(static_cast<size_t>(w) * h, 128);
    ASSERT_TRUE(DrawOverlayText(px.data(), w, w, h, 1, "MySite cam1 2024-06-10 08:13:20.123"));
    int white = 0, dark = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t v = px[static_cast<size_t>(y) * w + x];
            if (y < h - 70) {
                ASSERT_EQ(v, 128) << x << "," << y;
            }
            // The fill of 128 is neither 255 nor below 64, so both counts come from drawn pixels
            // alone.
            if (v == 255) ++white;
            if (v < 64) ++dark;
        }
    EXPECT_GT(white, 100);
    EXPECT_GT(dark, 100);
}

TEST_F(DrawTest, BgrCaptionIsNeutralAndRgbIsLeftAlone) {
    Image bgr(320, 480, ImageFormatBgr24);
    std::memset(bgr.data, 90, bgr.stride * bgr.height);
    DrawOverlayTextOnImage(bgr, "Station 2024");
    bool changed = false;
    for (uint64_t y = 0; y < bgr.height; ++y)
        for (uint64_t x = 0; x < bgr.width; ++x) {
            const uint8_t* p = bgr.Row(y) + x * 3;
            ASSERT_EQ(p[0], p[1]);
            ASSERT_EQ(p[1], p[2]);
            // Without this flag an image left at 90 throughout would pass the neutrality checks.
            changed |= p[0] != 90;
        }
    EXPECT_TRUE(changed);

    Image rgb(320, 480, ImageFormatRgb24);
    std::memset(rgb.data, 90, rgb.stride * rgb.height);
    DrawOverlayTextOnImage(rgb, "Station 2024");
    // Runs over stride times height, so row padding is checked along with the pixels.
    for (uint64_t i = 0; i < rgb.stride * rgb.height; ++i) ASSERT_EQ(rgb.data[i], 90);
}

// Glyphs that would pass width - pad are not drawn: the right margin stays clean.
TEST_F(DrawTest, LongCaptionIsCutAtTheRightMargin) {
    const int w = 200, h = 480, pad = 8;
    std::vector<uint8_t> px(static_cast<size_t>(w) * h, 128);
    // A caption that had to be cut still counts as drawn and returns true.
    ASSERT_TRUE(DrawOverlayText(px.data(), w, w, h, 1, std::string(200, 'W').c_str()));
    // Starts at 200 - 8 + 2 = 194, so columns 192 and 193 may differ from the fill.
    for (int y = 0; y < h; ++y)
        for (int x = w - pad + 2; x < w; ++x) ASSERT_EQ(px[static_cast<size_t>(y) * w + x], 128) << x << "," << y;
}

}  // namespace
