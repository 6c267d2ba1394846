/*
 * Draws widgets inside a UiHarness window and judges them from outside, by the coloured vertices
 * in the ImGui draw data, the text found on screen and the effect of clicks. A draw callback is
 * set first and Frame() runs it; only then do the captured locals and the draw data hold anything
 * to check. The texture tests look instead at the harness's record of texture calls to see what
 * UploadTexture uploaded and deleted.
 */
#include "ui/widgets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/ui/harness/ui_harness.h"
#include "ui/texture_upload.h"

namespace {

// Vertices are matched on the exact packed colour, so both constants must equal the colours
// ThinProgressBar draws with.
constexpr ImU32 kAccentBlue = IM_COL32(59, 130, 246, 255);
constexpr ImU32 kTrackBlue = IM_COL32(30, 48, 80, 255);

TEST(ClampValue, BelowLoWinsEvenOverHiAndNanPassesThrough) {
    EXPECT_EQ(ClampValue(-1.0f, 0.0f, 1.0f), 0.0f);
    EXPECT_EQ(ClampValue(2.0f, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ(ClampValue(0.5f, 0.0f, 1.0f), 0.5f);
    EXPECT_EQ(ClampValue(0.0f, 5.0f, 1.0f), 5.0f) << "lo > hi: below lo returns lo";
    // NaN is unequal even to itself, so this needs isnan and not EXPECT_EQ.
    EXPECT_TRUE(std::isnan(ClampValue(NAN, 0.0f, 1.0f)));
}

// The x extent of the vertices of one colour.
ImRect Extent(ImU32 colour, const ImRect& area) {
    // Starts inside out, so the first Add sets both corners. With no matching vertex the width
    // stays hugely negative and the caller's width check fails.
    ImRect r(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
            if (v.col == colour && area.Contains(v.pos)) r.Add(v.pos);
    return r;
}

TEST(ThinProgressBar, FillIsClampedAndNegativeWidthTakesTheRow) {
    const struct {
        float fraction;
        float width;
        float fill;  // expected fill width, 0 = no fill drawn
        // A negative fill or track stands for a size known only at run time: the row's free width
        // for the track, and that width times the fraction for the fill.
        float track;
    } cases[] = {{-0.5f, 200, 0, 200}, {7.0f, 200, 200, 200}, {0.25f, 200, 50, 200}, {0.5f, -1, -1, -1}};
    for (const auto& c : cases) {
        UiHarness ui(ImVec2(600, 300));
        float avail = 0;
        ImVec2 at;
        ui.SetDrawInWindow([&] {
            // Both values are read before the bar is drawn, because drawing an item moves the
            // cursor.
            avail = ImGui::GetContentRegionAvail().x;
            at = ImGui::GetCursorScreenPos();
            ThinProgressBar(c.fraction, c.width);
        });
        ui.Frame();
        // The margin takes in vertices lying just outside the bar's edges, while the box still
        // keeps out the rest of the window.
        const ImRect bar(at.x - 1, at.y - 1, at.x + avail + 2, at.y + 5);
        const float track = c.track < 0 ? avail : c.track;
        EXPECT_NEAR(Extent(kTrackBlue, bar).GetWidth(), track, 1.01f) << c.fraction;
        if (c.fill == 0) {
            EXPECT_EQ(ui.CountVertices(kAccentBlue, bar), 0) << c.fraction;
        } else {
            const float fill = c.fill < 0 ? avail * c.fraction : c.fill;
            EXPECT_NEAR(Extent(kAccentBlue, bar).GetWidth(), fill, 1.01f) << c.fraction;
        }
    }
}

TEST(SidebarRow, CountEndsTwentyFourPixelsLeftOfTheRowEdge) {
    UiHarness ui(ImVec2(400, 300));
    float right = 0;
    int clicks = 0;
    ui.SetDrawInWindow([&] {
        right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
        // The callback runs on each frame, but the counter moves only on a frame where the row
        // reports a click.
        if (SidebarRow("cam1", "North camera", false, true, 1234567)) ++clicks;
    });
    ui.Frame();
    const auto count = ui.FindText("1234567");
    ASSERT_TRUE(count.has_value());
    EXPECT_NEAR(count->Max.x, right - 24, 1.5f);
    ASSERT_TRUE(ui.ClickText("North camera"));
    EXPECT_EQ(clicks, 1);
}

TEST(DrawBadge, ReturnsTheWidthItReserved) {
    UiHarness ui(ImVec2(400, 300));
    float first = 0;
    float second_x = 0;
    float start = 0;
    ui.SetDrawInWindow([&] {
        start = ImGui::GetCursorScreenPos().x;
        first = DrawBadge("SPO", IM_COL32(10, 20, 30, 255), IM_COL32_WHITE);
        // With zero spacing the next item begins exactly where the badge ends, so its x shows the
        // width the layout really reserved.
        ImGui::SameLine(0, 0);
        second_x = ImGui::GetCursorScreenPos().x;
        DrawBadge("PER", IM_COL32(10, 20, 30, 255), IM_COL32_WHITE);
    });
    ui.Frame();
    EXPECT_FLOAT_EQ(second_x, start + first);
    const auto spo = ui.FindText("SPO");
    ASSERT_TRUE(spo.has_value());
    // The label starts 0.55 * 16 = 8.8 pixels in from the badge's left edge.
    EXPECT_NEAR(spo->Min.x, start + 0.55f * 16, 1.5f);
}

TEST(Buttons, TintedButtonsClickAndRestoreTheStyle) {
    UiHarness ui(ImVec2(400, 300));
    std::vector<int> clicked;
    int colours_after = -1;
    ui.SetDrawInWindow([&] {
        // A widget that pushed a style colour without popping it would leave the stack deeper and
        // tint whatever is drawn next.
        const int before = ImGui::GetCurrentContext()->ColorStack.Size;
        if (DangerButton("Delete")) clicked.push_back(0);
        if (OutlineButton("Edit")) clicked.push_back(1);
        // ImGui shows only the part before ## and uses the whole string for the id, so the click
        // below looks for "Save".
        if (PrimaryButton("Save##p")) clicked.push_back(2);
        StatCard("Last 24 h", "42", 200, 120, 3.0f);
        HintText("%s %d");
        colours_after = ImGui::GetCurrentContext()->ColorStack.Size - before;
    });
    ui.Frame();
    EXPECT_EQ(colours_after, 0);
    EXPECT_TRUE(ui.HasText("%s %d")) << "hint text is not a format";
    EXPECT_TRUE(ui.HasText("42"));
    ASSERT_TRUE(ui.ClickText("Save"));
    ASSERT_TRUE(ui.ClickText("Delete"));
    ASSERT_TRUE(ui.ClickText("Edit"));
    EXPECT_EQ(clicked, (std::vector<int>{2, 0, 1}));
}

TEST(UploadTexture, ReusesTheNameForTheSameSizeAndRenamesOnANewSize) {
    UiHarness ui;
    auto& gl = ui.TextureCalls();
    // 4 * 3 pixels of 3 bytes make 36 bytes. The later 3 x 4 upload needs just as many, so only
    // the shape tells the two sizes apart.
    std::vector<uint8_t> pixels(4 * 3 * 3, 7);
    uint32_t texture = 0;
    ASSERT_TRUE(UploadTexture(&texture, pixels.data(), 4, 3, 0));
    const uint32_t first = texture;
    EXPECT_NE(first, 0u);
    // A stride of 12 is the packed row length, 4 * 3, so this is the same image as with stride 0.
    ASSERT_TRUE(UploadTexture(&texture, pixels.data(), 4, 3, 12));
    EXPECT_EQ(texture, first);
    ASSERT_TRUE(UploadTexture(&texture, pixels.data(), 3, 4, 0));
    EXPECT_NE(texture, first);
    ASSERT_EQ(gl.images.size(), 3u);
    EXPECT_FALSE(gl.images[0].sub_image);
    EXPECT_TRUE(gl.images[1].sub_image);
    EXPECT_FALSE(gl.images[2].sub_image);
    EXPECT_EQ(gl.deleted, std::vector<uint32_t>{first});

    // A name this cache never made is replaced on its first upload.
    uint32_t foreign = 999;
    ASSERT_TRUE(UploadTexture(&foreign, pixels.data(), 4, 3, 0));
    EXPECT_NE(foreign, 999u);
    EXPECT_EQ(gl.deleted.back(), 999u);
}

TEST(UploadTexture, RefusesBadInputWithoutTouchingTheTexture) {
    UiHarness ui;
    auto& gl = ui.TextureCalls();
    std::vector<uint8_t> pixels(64, 1);
    // A nonzero start value makes it visible if a refused call clears or replaces the name.
    uint32_t texture = 5;
    // One byte short of a packed row, which needs 4 * 3 = 12.
    EXPECT_FALSE(UploadTexture(&texture, pixels.data(), 4, 2, 11));
    EXPECT_FALSE(UploadTexture(&texture, nullptr, 4, 2, 0));
    EXPECT_FALSE(UploadTexture(&texture, pixels.data(), 0, 2, 0));
    EXPECT_FALSE(UploadTexture(&texture, pixels.data(), 4, 0, 0));
    EXPECT_EQ(texture, 5u);
    EXPECT_TRUE(gl.images.empty());
    EXPECT_TRUE(gl.deleted.empty());
}

TEST(UploadTexture, PaddedRowsArrivePackedTight) {
    UiHarness ui;
    // Two rows of 8 bytes, each with 6 pixel bytes and 2 of padding. The padding keeps 0xEE, which
    // would stand out in the uploaded bytes.
    std::vector<uint8_t> padded(2 * 8, 0xEE);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) padded[y * 8 + x] = static_cast<uint8_t>(10 * y + x);
    uint32_t texture = 0;
    ASSERT_TRUE(UploadTexture(&texture, padded.data(), 2, 2, 8));
    ASSERT_EQ(ui.TextureCalls().images.size(), 1u);
    EXPECT_EQ(ui.TextureCalls().images[0].rgb, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(ui.TextureCalls().GetInteger(0x0CF5), 4) << "unpack alignment restored";
}

}  // namespace
