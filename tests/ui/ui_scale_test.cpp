/*
 * Checks how a UI scale is clamped, when a change is worth a rebuild, and how a request waits in
 * the global PendingUiScale until it is taken. The content scale callback asks the installed UI
 * host for the font scale and writes that global; TakePendingUiScale reads and clears it. The
 * global and the host both outlive a test, so a test that sets them puts them back at its end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/main_window.h"
#include "ui/ui_host.h"
#include "ui/ui_scale.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Finite positive values are held between 0.75 and 4. Zero, negatives, NaN and both infinities
// become 1 instead of the nearer limit.
TEST(UiScale, ClampTable) {
    const struct {
        float in;
        float out;
    } cases[] = {{1.0f, 1.0f}, {1.25f, 1.25f}, {10.0f, 4.0f}, {0.5f, 0.75f}, {0.75f, 0.75f}, {4.0f, 4.0f},
                 {0.0f, 1.0f}, {-2.0f, 1.0f},  {kNaN, 1.0f},  {kInf, 1.0f},  {-kInf, 1.0f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(ClampUiScale(c.in), c.out) << c.in;
}

// The clamped request is what counts: 10 against a current 4 is 4 against 4, so no rebuild, and
// NaN acts as 1.
TEST(UiScale, ChangeNeedsAtLeastOneHundredth) {
    const struct {
        float requested;
        float current;
        bool rebuild;
        float result;
    } cases[] = {
        {1.005f, 1.0f, false, 0}, {1.25f, 1.0f, true, 1.25f}, {1.0f, 0.0f, true, 1.0f},  // first build always
        {10.0f, 4.0f, false, 0},  {10.0f, 1.0f, true, 4.0f},  {kNaN, 1.0f, false, 0},
        {kNaN, 2.0f, true, 1.0f}, {0.995f, 1.0f, false, 0},   {1.02f, 1.0f, true, 1.02f},
    };
    for (const auto& c : cases) {
        const auto change = ScaleChange(c.requested, c.current);
        ASSERT_EQ(change.has_value(), c.rebuild) << c.requested << " from " << c.current;
        if (change) {
            EXPECT_FLOAT_EQ(*change, c.result);
        }
    }
}

TEST(UiScale, PendingRequestIsTakenOnlyWhenPositiveOrNaN) {
    const struct {
        float pending;
        bool taken;
        float value;
        float left;
    } cases[] = {
        {0.0f, false, 0, 0.0f},  {-1.5f, false, 0, -1.5f},  // a negative request stays in place
        {1.25f, true, 1.25f, 0}, {10.0f, true, 4.0f, 0},   {0.5f, true, 0.75f, 0},
        {kNaN, true, 1.0f, 0},   {kInf, true, 1.0f, 0},
    };
    for (const auto& c : cases) {
        SetPendingUiScale(c.pending);
        const auto taken = TakePendingUiScale();
        ASSERT_EQ(taken.has_value(), c.taken) << c.pending;
        if (taken) {
            EXPECT_FLOAT_EQ(*taken, c.value) << c.pending;
        }
        // A taken request leaves 0 behind, so it is applied once.
        EXPECT_FLOAT_EQ(PendingUiScale, c.left) << c.pending;
    }
    PendingUiScale = 0;
}

TEST(UiScale, ContentScaleFollowsMonitorOnlyWithoutManualScale) {
    EXPECT_FALSE(ContentScaleRequest(1.5f, 2.0f, 2.0f).has_value());  // manual scale wins
    EXPECT_FLOAT_EQ(*ContentScaleRequest(0.0f, 1.25f, 1.5f), 1.5f);   // the larger of the two
    EXPECT_FLOAT_EQ(*ContentScaleRequest(-1.0f, 6.0f, 1.0f), 4.0f);
    EXPECT_FLOAT_EQ(*ContentScaleRequest(0.0f, kNaN, kNaN), 1.0f);
}

TEST(UiScale, ContentScaleCallbackHonoursTheConfiguredFontScale) {
    const struct {
        float font_scale;
        float xscale;
        float yscale;
        float pending;
    } cases[] = {
        {1.5f, 2.0f, 2.0f, 0.0f},  // manual: the change is ignored
        {0.0f, 1.25f, 1.0f, 1.25f},
        {-1.0f, 1.0f, 2.0f, 2.0f},
        {0.0f, 8.0f, 8.0f, 4.0f},
    };
    for (const auto& c : cases) {
        SetUiHost({.detecting_camera_count = nullptr, .font_scale = [&] { return c.font_scale; }});
        // Zeroed first, so an ignored change shows as 0 and not as a leftover from the row before.
        PendingUiScale = 0;
        OnWindowContentScale(nullptr, c.xscale, c.yscale);
        EXPECT_FLOAT_EQ(PendingUiScale, c.pending) << c.font_scale << " " << c.xscale;
    }
    // The installed lambda refers to a row of this test's local table, so it must be dropped
    // before the test returns.
    SetUiHost({});
    PendingUiScale = 0;
}

}  // namespace
