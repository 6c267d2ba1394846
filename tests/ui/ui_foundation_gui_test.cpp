// The foundation on the real window: texture uploads read back from GL, and
// EN/ZH screenshots of the charts and the date picker.
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tests/ui/harness/screenshot.h"
#include "ui/date_picker.h"
#include "ui/plot/plot.h"
#include "ui/texture_upload.h"
#include "ui/translation.h"
#include "ui/widgets.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Reads level 0 back as tightly packed RGB. It needs a current GL context, and it leaves the
// texture bound and the pack alignment at 1.
std::vector<uint8_t> ReadTexture(uint32_t name, int width, int height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
    glBindTexture(GL_TEXTURE_2D, name);
    // With the default alignment of 4, a 15-byte row would be padded to 16. Three rows would then
    // reach byte 47 of a 45-byte buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// A w x h image, three bytes a pixel, rows `stride` apart, padding 0xEE.
std::vector<uint8_t> Pattern(int width, int height, int stride, uint8_t seed) {
    // The stride must be at least width * 3. Each row starts 31 higher than the one before, so
    // shifted or swapped rows show: with seed 5, row 1 begins at 36. Values wrap at 256.
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * height, 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) pixels[y * stride + x] = static_cast<uint8_t>(seed + y * 31 + x);
    return pixels;
}

// Drops the padding to give what a correct upload should read back as. For width 5 and stride 22,
// the rows are taken from bytes 0, 22 and 44, 15 bytes each.
std::vector<uint8_t> Tight(const std::vector<uint8_t>& pixels, int width, int height, int stride) {
    std::vector<uint8_t> tight;
    for (int y = 0; y < height; ++y)
        tight.insert(tight.end(), pixels.begin() + y * stride, pixels.begin() + y * stride + width * 3);
    return tight;
}

TEST(UploadTextureGl, ReadBackMatchesForEveryStride) {
    RealWindow window;
    ASSERT_NE(window.window(), nullptr);
    const int w = 5, h = 3;  // odd rows: 15 bytes, not a multiple of the default alignment
    uint32_t texture = 0;
    // Covers a tight stride, 0 (which stands for tight) and a padded 22. The stride is also the
    // seed, so the pixels differ on each pass and an upload that changed nothing cannot pass on
    // the previous content.
    for (int stride : {3 * w, 0, 3 * w + 7}) {
        const auto pixels = Pattern(w, h, stride > 0 ? stride : 3 * w, static_cast<uint8_t>(stride));
        ASSERT_TRUE(UploadTexture(&texture, pixels.data(), w, h, stride)) << stride;
        EXPECT_EQ(ReadTexture(texture, w, h), Tight(pixels, w, h, stride > 0 ? stride : 3 * w)) << stride;
        GLint alignment = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        // 4 is GL's initial value. An upload that left another alignment behind would skew later
        // uploads that count on the default.
        EXPECT_EQ(alignment, 4) << "restored";
    }
    const uint32_t kept = texture;
    const auto before = ReadTexture(texture, w, h);
    const auto short_rows = Pattern(w, h, 3 * w, 99);
    // 14 bytes cannot hold a row of five pixels, so the call must be refused, with both the name
    // and the stored pixels untouched.
    EXPECT_FALSE(UploadTexture(&texture, short_rows.data(), w, h, 3 * w - 1));
    EXPECT_EQ(texture, kept);
    EXPECT_EQ(ReadTexture(texture, w, h), before) << "refused uploads leave the texture alone";

    // The size changes under the same variable. The name may change with it, so it is merely
    // required to be nonzero.
    const auto bigger = Pattern(7, 2, 21, 5);
    ASSERT_TRUE(UploadTexture(&texture, bigger.data(), 7, 2, 21));
    EXPECT_NE(texture, 0u);
    EXPECT_EQ(ReadTexture(texture, 7, 2), bigger);
    EXPECT_TRUE(std::isnan(ClampValue(NAN, 0.0f, 1.0f)));
}

// Pixels within 40 of `rgb` on every channel.
int PixelsNear(const Screenshot& shot, int r, int g, int b) {
    int n = 0;
    for (size_t i = 0; i + 2 < shot.rgb.size(); i += 3)
        if (std::abs(shot.rgb[i] - r) < 40 && std::abs(shot.rgb[i + 1] - g) < 40 && std::abs(shot.rgb[i + 2] - b) < 40)
            ++n;
    return n;
}

// The data is filled on the first call and kept, because the function may be called for many
// frames.
void CountChart() {
    static std::vector<double> bins, counts;
    if (bins.empty()) {
        const double start = 1765670400;  // a night in December, UTC midnight
        for (int h = 0; h < 24; ++h) {
            bins.push_back(start + h * 3600.0);
            // Busy night hours and sparse daytime ones: hour 20 gives 3 + 140 % 9 = 8, hour 13
            // gives 13 % 3 = 1.
            counts.push_back(h < 6 || h > 18 ? 3 + (h * 7) % 9 : (h % 3));
        }
    }
    // In bytes this is 59, 130, 246, the colour the screenshot case looks for; changing one means
    // changing the other.
    const ImVec4 blue(0.231f, 0.510f, 0.965f, 1.0f);
    const ImVec2 card((ImGui::GetContentRegionAvail().x - 16) / 3, 14 * ImGui::GetFontSize());
    char total[16];
    std::snprintf(total, sizeof total, "%d", 98);
    StatCard(Tr("Last 24 h"), total, card.x, card.y, 4.0f);
    if (plot::BeginPlot(Tr("24 Hours"), ImVec2(-1, -1))) {
        plot::SetupAxes(Tr("Time"), Tr("Count"));
        plot::SetupAxisTime(plot::Axis::kX);
        // The translucent fill is drawn first so that the line lies on top of it.
        plot::PlotShaded("##ds", bins.data(), counts.data(), 24,
                         ImGui::ColorConvertFloat4ToU32(ImVec4(blue.x, blue.y, blue.z, 0.18f)));
        plot::PlotLine(Tr("Meteors"), bins.data(), counts.data(), 24, ImGui::ColorConvertFloat4ToU32(blue), 1.8f);
        plot::EndPlot();
    }
}

void SkyPlot() {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float w = std::max(avail.x, 200.0f);
    ImGui::TextUnformatted(Tr("Single-station shower association — equatorial coordinates (RA/Dec)"));
    plot::SetNextPlotBackground(IM_COL32(0, 0, 0, 255));
    if (!plot::BeginPlot("##single_station_radiants", ImVec2(w, std::max(std::min(w * 0.5f, avail.y), 240.0f)),
                         plot::kNoTitle | plot::kNoLegend | plot::kEqual))
        return;
    plot::SetupAxes(nullptr, nullptr, plot::kNoDecorations | plot::kLock, plot::kNoDecorations | plot::kLock);
    plot::SetupAxisLimits(plot::Axis::kX, -kPi, kPi, plot::Cond::kAlways);
    plot::SetupAxisLimits(plot::Axis::kY, -kPi / 2, kPi / 2, plot::Cond::kAlways);
    plot::SetupFinish();
    ImDrawList* draw = plot::GetPlotDrawList();
    std::vector<ImVec2> line;
    // Sinusoidal projection: x shrinks with the cosine of the declination, and right ascension
    // grows to the left. RA 0 lands in the centre and 90° at -pi/2. For 270° fmod gives -pi/2, as
    // it keeps the sign, and adding 2 pi brings it to +pi/2 on the right.
    auto project = [](double ra, double dec) {
        double wrapped = std::fmod(kPi - ra, 2 * kPi);
        if (wrapped < 0) wrapped += 2 * kPi;
        return plot::PlotToPixels(std::cos(dec) * (wrapped - kPi), dec);
    };
    // The outline runs up the left edge and down the right. Both edges meet at the poles, where
    // the cosine is 0, so the curve closes by itself.
    for (int d = -90; d <= 90; d += 2)
        line.push_back(plot::PlotToPixels(-kPi * std::cos(d * kPi / 180), d * kPi / 180));
    for (int d = 90; d >= -90; d -= 2) line.push_back(plot::PlotToPixels(kPi * std::cos(d * kPi / 180), d * kPi / 180));
    draw->AddPolyline(line.data(), static_cast<int>(line.size()), IM_COL32(120, 120, 130, 140), 0, 1.0f);
    for (int ra = 0; ra < 360; ra += 30) {
        line.clear();
        // The small offset moves RA 180° off the wrap point, so the whole meridian falls on the
        // right edge instead of depending on rounding.
        for (int d = -90; d <= 90; d += 2) line.push_back(project(ra * kPi / 180 + 1e-6, d * kPi / 180));
        draw->AddPolyline(line.data(), static_cast<int>(line.size()), IM_COL32(90, 90, 100, 70), 0, 1.0f);
    }
    for (int ra = 0; ra < 360; ra += 60) {
        char label[16];
        std::snprintf(label, sizeof label, "%d°", ra);
        const ImVec2 p = project(ra * kPi / 180, 0);
        draw->AddText(ImVec2(p.x + 3, p.y + 3), IM_COL32(150, 150, 160, 140), label);
    }
    // A shower radiant with two tracks pointing back at it.
    const ImU32 shower = IM_COL32(250, 190, 65, 255);
    const ImVec2 radiant = project(46 * kPi / 180, 58 * kPi / 180);
    draw->AddCircleFilled(radiant, 2.5f, shower);
    draw->AddText(ImVec2(radiant.x + 6, radiant.y - 8), IM_COL32(220, 220, 230, 240), "PER");
    for (int t = 0; t < 2; ++t) {
        // The first track runs from RA 20°, Dec 40° to 10°, 30°; the second starts at 35°, 34° and
        // ends at 25°, 24°. Both move away from the radiant at 46°, 58°.
        line = {project((20 + 15 * t) * kPi / 180, (40 - 6 * t) * kPi / 180),
                project((10 + 15 * t) * kPi / 180, (30 - 6 * t) * kPi / 180)};
        draw->AddPolyline(line.data(), 2, shower, 0, 1.8f);
    }
    char caption[512];
    std::snprintf(caption, sizeof caption, "%s\n%s — %s\nSol %.2f° → %.2f°\n%s",
                  Tr("Single-station association, not a multi-station geocentric radiant solution"),
                  "2026-08-12 20:05 UTC", "2026-08-13 03:40 UTC", 139.51, 139.82,
                  "Associated: 2  Sporadic: 0  Unknown: 0  Skipped: 0");
    const ImVec2 area = plot::GetPlotPos();
    draw->AddText(ImVec2(area.x + 8, area.y + 8), IM_COL32(220, 220, 225, 240), caption);
    plot::EndPlot();
}

void BarChart() {
    static const std::vector<double> counts = {41, 17, 9, 4};
    // Descending positions put the first entry at the top, as the vertical axis grows upwards.
    static const std::vector<double> positions = {3, 2, 1, 0};
    // Not static like the numbers, because the last label depends on the current language.
    const char* labels[] = {"PER", "SPO", "GEM", Tr("Unknown")};
    if (plot::BeginPlot("##shower_bars", ImVec2(-1, ImGui::GetTextLineHeightWithSpacing() * 1.5f * 4 + 40),
                        plot::kNoLegend)) {
        plot::SetupAxes(Tr("Count"), nullptr);
        plot::SetupAxisTicks(plot::Axis::kY, positions.data(), 4, labels);
        // 1.15 * 41 = 47.15 leaves room to the right of the longest bar for its number.
        plot::SetupAxisLimits(plot::Axis::kX, 0, 1.15 * 41, plot::Cond::kAlways);
        plot::SetupAxisLimits(plot::Axis::kY, -0.5, 3.5, plot::Cond::kAlways);
        plot::PlotBarsH("##counts", counts.data(), positions.data(), 4, 0.65, IM_COL32(59, 130, 246, 255));
        for (size_t i = 0; i < counts.size(); ++i) {
            // The cast makes to_string write "41" instead of "41.000000".
            const std::string text = std::to_string(static_cast<uint64_t>(counts[i]));
            plot::PlotText(text.c_str(), counts[i], positions[i], ImVec2(5, 0));
        }
        plot::EndPlot();
    }
}

// A global because the draw functions are plain function pointers and cannot capture. It keeps the
// result of the latest OpenDatePicker frame.
bool CalendarOpen = false;

void OpenDatePicker() {
    // 12 August 2026: tm_mon counts from 0 and tm_year from 1900. A fixed date keeps the calendar
    // picture the same from day to day.
    static std::tm date = [] {
        std::tm t{};
        t.tm_mday = 12;
        t.tm_mon = 7;
        t.tm_year = 126;
        return t;
    }();
    ImGui::SetNextItemWidth(15 * ImGui::GetFontSize());
    // The field's id is "##" and the label; its pop-up hangs off that id.
    const ImGuiID popup = ImHashStr("##ComboPopup", 0, ImGui::GetID((std::string("##") + Tr("Begin")).c_str()));
    // Opens the pop-up without a click, before the picker runs, so the picker finds it open in the
    // same frame. The id depends on the window and the translated label, so it is computed here on
    // each call.
    if (!ImGui::IsPopupOpen(popup, 0)) ImGui::OpenPopupEx(popup);
    DatePicker(Tr("Begin"), date);
    CalendarOpen = ImGui::IsPopupOpen(popup, 0);
}

struct ShotCase {
    const char* name;
    void (*draw)();
    int r, g, b;  // a colour the content must show
};

class FoundationScreenshots : public ::testing::TestWithParam<int> {};

TEST_P(FoundationScreenshots, ChartsAndCalendarRenderInTheLanguage) {
    const int language = GetParam();
    RealWindow window;
    ASSERT_NE(window.window(), nullptr);
    const ShotCase cases[] = {
        {"count_chart", CountChart, 59, 130, 246},
        {"sky_plot", SkyPlot, 250, 190, 65},
        {"bar_chart", BarChart, 59, 130, 246},
        {"date_picker", OpenDatePicker, 230, 230, 230},
    };
    for (const ShotCase& c : cases) {
        const Screenshot shot = window.Take(c.name, language, c.draw);
        EXPECT_TRUE(LooksRight(shot)) << c.name;
        // Catches a picture that has a frame and text but none of its data, which the general
        // check may let through.
        EXPECT_GT(PixelsNear(shot, c.r, c.g, c.b), 50) << c.name;
    }
    EXPECT_TRUE(CalendarOpen) << "the calendar was shown open";
}

INSTANTIATE_TEST_SUITE_P(Languages, FoundationScreenshots, ::testing::Values(0, 1),
                         [](const auto& info) { return std::string(info.param ? "zh" : "en"); });

// Tests the checker itself: if LooksRight accepted these pictures, the other screenshot tests
// would prove little.
TEST(Screenshots, FallbackGlyphsAndBlankFramesFail) {
    RealWindow window;
    ASSERT_NE(window.window(), nullptr);
    EXPECT_FALSE(LooksRight(window.Take("probe_fallback", 0, [] { ImGui::TextUnformatted("\u0E01\u0E02 Thai"); })));
    Screenshot blank;
    // Ten pixels of one grey, built by hand so that the blank case does not depend on what a
    // window draws.
    blank.rgb.assign(30, 7);
    blank.path = "blank.png";
    blank.distinct_colours = 1;
    EXPECT_FALSE(LooksRight(blank));
}

}  // namespace
