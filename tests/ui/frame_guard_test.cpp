// One failing frame is logged and abandoned; the next frame draws as usual.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/log_capture.h"
#include "tests/ui/harness/ui_harness.h"
#include "ui/draw_main_window.h"
#include "ui/frame_guard.h"

namespace {

// Throws at the worst moment: two windows are open and a style variable and a colour are still
// pushed, so the guard has to unwind all of it before the next frame can start.
TEST(FrameGuard, ExceptionMidWindowEndsOnlyItsFrame) {
    UiHarness ui;
    ui.SetDraw(DrawMainWindow);
    ui.Frame();
    LogCapture log;
    const struct {
        const char* name;
        void (*throw_it)();
    } cases[] = {
        {"standard", [] { throw std::runtime_error("page fault"); }},
        {"unknown", [] { throw 42; }},
    };
    // Both cases share one context, so the second also shows that recovery leaves ImGui fit for
    // another failure. The int is no std::exception and takes the "unknown error" path.
    for (const auto& c : cases) {
        const bool ok = RunFrameGuarded([&] {
            ImGui::NewFrame();
            ImGui::Begin("outer");
            ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.5f);
            ImGui::PushStyleColor(ImGuiCol_Text, 0xff00ff00u);
            ImGui::BeginChild("inner");
            c.throw_it();
        });
        EXPECT_FALSE(ok) << c.name;
        // An abandoned frame left open would trip ImGui's checks here.
        ui.Frame();
        EXPECT_TRUE(ui.WindowDrawn("##main_win")) << c.name;
        // Still 0.5 here if the pushed style variable had survived the abandoned frame.
        EXPECT_FLOAT_EQ(ImGui::GetStyle().Alpha, 1.0f) << c.name;
    }
    // Compares the whole list: one error for each failure, in order, and none from the normal
    // frames between.
    EXPECT_EQ(log.With("error|"),
              (std::vector<std::string>{"GUI frame failed: page fault", "GUI frame failed: unknown error"}));
}

// The exception comes before any NewFrame, so there is no open frame to close. The empty call then
// shows that one failure does not make later calls report false.
TEST(FrameGuard, FailureOutsideAFrameNeedsNoRecovery) {
    UiHarness ui;
    ui.SetDraw(DrawMainWindow);
    LogCapture log;
    EXPECT_FALSE(RunFrameGuarded([] { throw std::runtime_error("tick"); }));
    EXPECT_TRUE(RunFrameGuarded([] {}));
    ui.Frame();
    EXPECT_TRUE(ui.WindowDrawn("##main_win"));
    EXPECT_EQ(log.With("error|"), (std::vector<std::string>{"GUI frame failed: tick"}));
}

}  // namespace
