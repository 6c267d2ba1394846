/*
 * Checks the navigation bar first through its plain functions, the button list and the clock text,
 * and then in the whole main window drawn by UiHarness. The window tests set the global
 * CurrentPage, draw a frame and look at the result, either by clicking along the bar or by reading
 * the vertices of the last frame, so a frame must be drawn before the helpers are called.
 * CurrentPage, UiLanguage and CalibrationUiEnabled outlive a test, which is why they are put back
 * after use.
 */
#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <string>
#include <cstring>
#include <vector>

#include "tests/ui/harness/ui_harness.h"
#include "ui/draw_main_window.h"
#include "ui/navigation_bar.h"
#include "ui/ui_language.h"
#include "ui/ui_state.h"

namespace {

// Sets the global flag for one block. The destructor writes false instead of the earlier value, so
// an inner scope would also end the effect of an outer one that had set true.
struct CalibrationScope {
    explicit CalibrationScope(bool enabled) { CalibrationUiEnabled = enabled; }
    ~CalibrationScope() { CalibrationUiEnabled = false; }
};

TEST(NavigationList, ButtonsInBarOrder) {
    UiLanguage = 0;
    using enum Page;
    const struct {
        bool calibration;
        std::vector<std::string> labels;
        std::vector<Page> pages;  // the last button, About, has none
    } cases[] = {
        {false,
         {"Live", "Latest", "Stats", "History", "File Detect", "Settings", "About"},
         {kLive, kLatest, kStatistics, kHistory, kFileDetection, kSettings}},
        {true,
         {"Live", "Latest", "Stats", "History", "File Detect", "Calibration", "Settings", "About"},
         {kLive, kLatest, kStatistics, kHistory, kFileDetection, kCalibration, kSettings}},
    };
    for (const auto& c : cases) {
        const NavigationList list = BuildNavigationList(c.calibration);
        // This has to stop the test on a mismatch, because the loop runs to list.count and indexes
        // c.labels with it.
        ASSERT_EQ(list.count, c.labels.size());
        for (size_t i = 0; i < list.count; ++i) {
            EXPECT_EQ(list.entries[i].label, c.labels[i]);
            // pages is one shorter than labels, so its size is the index of About: 6 of 0 to 6
            // without calibration, 7 of 0 to 7 with it. The guard below keeps pages[i] in range.
            const bool about = i == c.pages.size();
            if (!about) {
                EXPECT_EQ(list.entries[i].page, c.pages[i]);
            }
            EXPECT_EQ(list.entries[i].about, about);
            EXPECT_EQ(std::string(list.entries[i].icon).size(), 3u) << "one icon glyph in UTF-8";
        }
    }
}

TEST(NavigationList, LabelsAreTranslated) {
    UiLanguage = 1;
    const NavigationList list = BuildNavigationList(true);
    // The labels are chosen when the list is built, so the language can be put back before the
    // checks.
    UiLanguage = 0;
    EXPECT_STREQ(list.entries[0].label, "实时");
    EXPECT_STREQ(list.entries[5].label, "定标");
    EXPECT_STREQ(list.entries[7].label, "关于");
}

TEST(NavigationClock, FormatsLocalTimeOrDashes) {
    char text[32];
    FormatClock(std::time(nullptr), text);
    // Only the length and the colons are checked, since the digits depend on when the test runs.
    ASSERT_EQ(std::string(text).size(), 8u);
    EXPECT_EQ(text[2], ':');
    EXPECT_EQ(text[5], ':');
    // A time whose year does not fit the calendar record cannot be converted.
    FormatClock(static_cast<std::time_t>(LLONG_MAX), text);
    EXPECT_STREQ(text, "--:--:--");
}

// Sweeps the bar from left to right, clicking every few pixels, and returns
// the pages the clicks selected, in order, with "about" for the About button.
std::vector<std::string> PagesAlongTheBar(UiHarness& ui) {
    std::vector<std::string> seen;
    // The font size is known only once a frame has been drawn, so the caller draws one first.
    const float bar_middle = 1.6f * ImGui::GetFontSize();
    constexpr Page kUntouched = static_cast<Page>(99);
    for (float x = 0; x < 1280; x += 3) {
        // Without this reset a click between two buttons would leave the previous page in place
        // and pass for another hit on it.
        CurrentPage = kUntouched;
        ui.Click(ImVec2(x, bar_middle));
        std::string hit;
        if (ui.AnyPopupOpen()) {
            EXPECT_EQ(CurrentPage, kUntouched) << "About changes no page";
            seen.push_back("about");
            break;  // About is the last button
        }
        if (CurrentPage != kUntouched) hit = std::to_string(static_cast<int>(CurrentPage));
        // Steps of 3 pixels hit a button many times: one 60 pixels wide gives about 20 hits but
        // one entry. Only the last entry is compared, so a page that turned up again further right
        // would be listed twice and fail the test.
        if (!hit.empty() && (seen.empty() || seen.back() != hit)) seen.push_back(hit);
    }
    return seen;
}

TEST(MainWindow, ClicksAlongTheBarSelectPagesInButtonOrder) {
    UiLanguage = 0;
    {
        CalibrationScope calibration(false);
        UiHarness ui;
        ui.SetDraw(DrawMainWindow);
        ui.Frame();
        // The numbers are Page values, not positions: Statistics is 3 and History is 2, yet
        // Statistics stands first in the bar. Likewise Calibration, 6, comes before Settings, 5,
        // in the second case.
        EXPECT_EQ(PagesAlongTheBar(ui), (std::vector<std::string>{"0", "1", "3", "2", "4", "5", "about"}));
    }
    {
        CalibrationScope calibration(true);
        UiHarness ui;
        ui.SetDraw(DrawMainWindow);
        ui.Frame();
        EXPECT_EQ(PagesAlongTheBar(ui), (std::vector<std::string>{"0", "1", "3", "2", "4", "6", "5", "about"}));
    }
    // The sweep ends on About with CurrentPage still at the placeholder 99, which later tests must
    // not inherit.
    CurrentPage = Page::kLive;
}

TEST(MainWindow, CalibrationPageFallsBackToLiveWithoutSolver) {
    UiHarness ui;
    ui.SetDraw(DrawMainWindow);
    {
        CalibrationScope calibration(true);
        CurrentPage = Page::kCalibration;
        ui.Frame();
        EXPECT_EQ(CurrentPage, Page::kCalibration);
        EXPECT_FALSE(ui.WindowDrawn("##sidebar"));
    }
    // The page is still Calibration here while the flag is off, which is the state the next frame
    // has to correct.
    CalibrationScope calibration(false);
    ui.Frame();
    EXPECT_EQ(CurrentPage, Page::kLive);
    EXPECT_TRUE(ui.WindowDrawn("##sidebar")) << "Live is drawn in that frame, with its sidebar";
}

TEST(MainWindow, SidebarOnlyOnLivePage) {
    UiHarness ui;
    ui.SetDraw(DrawMainWindow);
    using enum Page;
    for (Page page : {kLive, kLatest, kHistory, kStatistics, kFileDetection, kSettings}) {
        CurrentPage = page;
        ui.Frame();
        EXPECT_EQ(ui.WindowDrawn("##sidebar"), page == kLive) << static_cast<int>(page);
        EXPECT_TRUE(ui.WindowDrawn("##content")) << static_cast<int>(page);
    }
    CurrentPage = kLive;
}

// Top of the page's content region in the last frame.
float ContentTop() {
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
        if (std::string(window->Name).find("/##content") != std::string::npos) return window->Pos.y;
    // ADD_FAILURE does not stop the test. With 0 returned, AccentUnderlines skips all vertices at
    // or below the top edge of the screen.
    ADD_FAILURE() << "no content region";
    return 0.0f;
}

// Left edges of the solid accent-coloured quads above the page content in the
// last frame (pages draw their own accent-coloured controls): the underline
// under the current page's button.
std::vector<float> AccentUnderlines() {
    // Packed to 8 bits per channel as 59, 130, 246 (0.231 * 255 = 58.9, rounded to 59), so that
    // vertex colours can be compared exactly.
    const ImU32 accent = ImGui::ColorConvertFloat4ToU32(ImVec4(0.231f, 0.510f, 0.965f, 1.0f));
    // Solid fills take their texture coordinate from the white pixel, while glyphs use their own,
    // so accent-coloured text is not counted.
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    const float content_top = ContentTop();
    std::vector<float> lefts;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const char* owner = data->CmdLists[l]->_OwnerName;
        // A draw list carries the name of its window, which may be null. The lists of the page
        // content are left out here, and the height check below drops what else lies that low.
        if (owner != nullptr && std::strstr(owner, "##content") != nullptr) continue;
        const auto& vertices = data->CmdLists[l]->VtxBuffer;
        for (int i = 0; i + 3 < vertices.Size; ++i) {
            const ImDrawVert& v = vertices[i];
            if (v.col != accent || v.uv.x != white.x || v.uv.y != white.y) continue;
            if (v.pos.y >= content_top) continue;
            // A filled rectangle is four vertices: top-left, top-right, bottom-right, bottom-left.
            EXPECT_FLOAT_EQ(vertices[i + 2].pos.y - v.pos.y, 3.0f) << "a 3-pixel underline";
            lefts.push_back(v.pos.x);
            // Together with the loop's ++i this moves on by four vertices; otherwise the other
            // corners of the same rectangle would be taken for further underlines.
            i += 3;
        }
    }
    return lefts;
}

TEST(MainWindow, ExactlyTheCurrentPageButtonIsUnderlined) {
    CalibrationScope calibration(true);
    UiHarness ui;
    ui.SetDraw(DrawMainWindow);
    // Left of any place on the screen, so the first button passes the comparison too.
    float previous = -1;
    using enum Page;
    for (Page page : {kLive, kLatest, kStatistics, kHistory, kFileDetection, kCalibration, kSettings}) {  // bar order
        CurrentPage = page;
        ui.Frame();
        const int number = static_cast<int>(page);
        const std::vector<float> underlines = AccentUnderlines();
        ASSERT_EQ(underlines.size(), 1u) << "page " << number;
        EXPECT_GT(underlines[0], previous) << "page " << number << " is further right in the bar";
        previous = underlines[0];
    }
    CurrentPage = static_cast<Page>(99);  // no button's page: About is never marked
    ui.Frame();
    EXPECT_TRUE(AccentUnderlines().empty());
    CurrentPage = kLive;
}

TEST(MainWindow, CoversTheViewportAfterResize) {
    UiHarness ui;
    ui.SetDraw(DrawMainWindow);
    // The window is made smaller and then larger, so that neither a size kept from the first frame
    // nor one that only grows would pass.
    for (ImVec2 size : {ImVec2(1280, 800), ImVec2(1024, 640), ImVec2(1920, 1080)}) {
        ui.SetDisplaySize(size);
        ui.Frame();
        const ImVec2 window = ui.WindowSize("##main_win");
        EXPECT_EQ(window.x, size.x);
        EXPECT_EQ(window.y, size.y);
    }
}

}  // namespace
