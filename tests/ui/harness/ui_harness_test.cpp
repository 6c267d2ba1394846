/*
 * Checks the harness and the scripted file dialog themselves, so that a failing page test can be
 * blamed on the page. Each harness test installs a small draw function, feeds input, runs frames
 * and compares what the draw function saw with what the harness read back. The dialog test goes
 * through the public dialog functions instead and needs no ImGui frames.
 */
#include "tests/ui/harness/ui_harness.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ui/harness/scripted_file_dialog.h"
#include "ui/imgui_compat.h"
#include "ui/translation.h"

namespace {

struct Clicks {
    std::vector<std::string> buttons;
};

void ThreeButtons(Clicks& clicks) {
    // Records the key and not the drawn label, so both languages can be checked against the same
    // list.
    for (const char* key : {"Live", "History", "Settings"})
        if (ImGui::Button(Tr(key))) clicks.buttons.emplace_back(key);
}

TEST(UiHarness, ClicksButtonsByTheirDrawnTextInBothLanguages) {
    const struct {
        int language;
        const char* live;
        const char* history;
    } cases[] = {{0, "Live", "History"}, {1, "实时", "历史"}};
    for (const auto& c : cases) {
        UiHarness ui(ImVec2(800, 600), c.language);
        Clicks clicks;
        ui.SetDrawInWindow([&] { ThreeButtons(clicks); });
        ui.Frame();
        // Clicked in the reverse of drawing order, so the recorded order shows that each click
        // reached the button it named.
        ASSERT_TRUE(ui.ClickText(c.history)) << c.language;
        ASSERT_TRUE(ui.ClickText(c.live)) << c.language;
        EXPECT_EQ(clicks.buttons, (std::vector<std::string>{"History", "Live"})) << c.language;
        EXPECT_FALSE(ui.ClickText("Calibration"));
        EXPECT_TRUE(ui.TrMisses().empty());
    }
}

TEST(UiHarness, ReadsTextsBackWithSpacesAndPlaces) {
    UiHarness ui(ImVec2(800, 600));
    ui.SetDrawInWindow([] {
        // The window sits at (0, 0), so this position is also the screen position checked below.
        ImGui::SetCursorPos(ImVec2(100, 200));
        ImGui::TextUnformatted("Associated: 12  Sporadic: 3");
        ImGui::TextUnformatted("流星 second line");
    });
    ui.Frame();
    const auto box = ui.FindText("Associated: 12  Sporadic: 3");
    ASSERT_TRUE(box.has_value());
    EXPECT_NEAR(box->Min.x, 100, 2);
    EXPECT_NEAR(box->Min.y, 200, 4);
    const auto chinese = ui.FindText("流星 second");
    ASSERT_TRUE(chinese.has_value());
    EXPECT_GT(chinese->Min.y, box->Max.y - 1) << "the next line";
    EXPECT_TRUE(ui.HasText("Sporadic"));
}

TEST(UiHarness, HeldKeyRepeatsAfterTheDelay) {
    UiHarness ui(ImVec2(400, 300));
    int pressed_d = 0;
    int pressed_minus = 0;
    ui.SetDrawInWindow([&] {
        if (imgui_compat::IsGlfwKeyPressed(GLFW_KEY_D)) ++pressed_d;
        if (imgui_compat::IsGlfwKeyPressed(GLFW_KEY_MINUS, false)) ++pressed_minus;
    });
    ui.SetFrameStep(0.01f);
    ui.Frame();
    ui.SetKey(GLFW_KEY_D, true);
    ui.SetKey(GLFW_KEY_MINUS, true);
    ui.Frame();
    EXPECT_EQ(pressed_d, 1);
    ui.Frames(20);  // 0.2 s: still inside the repeat delay
    EXPECT_EQ(pressed_d, 1);
    ui.Frames(60);  // to 0.81 s: repeats every 0.05 s after 0.275 s
    // Repeats at 0.275, 0.325 and so on up to 0.775 make 11, and the first press makes 12; the
    // bounds allow for rounding in the summed steps.
    EXPECT_GE(pressed_d, 10);
    EXPECT_LE(pressed_d, 13);
    EXPECT_EQ(pressed_minus, 1) << "no repeat asked";
    ui.SetKey(GLFW_KEY_D, false);
    const int before = pressed_d;
    ui.Frames(5);
    EXPECT_EQ(pressed_d, before);
}

TEST(UiHarness, CatchesATextWithoutTranslation) {
    for (int language : {0, 1}) {
        UiHarness ui(ImVec2(400, 300), language);
        ui.SetDrawInWindow([] {
            ImGui::TextUnformatted(Tr("Settings"));
            ImGui::TextUnformatted(Tr("No such key here"));
        });
        ui.Frame();
        // The exact list shows that the known key was not reported, and that the unknown one was
        // reported once, in English as well as in Chinese.
        EXPECT_EQ(ui.TrMisses(), std::vector<std::string>{"No such key here"}) << language;
        EXPECT_TRUE(ui.HasText("No such key here"));
    }
}

TEST(UiHarness, ClockMouseWheelTypingAndClipboard) {
    UiHarness ui(ImVec2(400, 300));
    double seen_time = 0;
    char text[32] = "";
    float wheel = 0;
    ui.SetDrawInWindow([&] {
        seen_time = ImGui::GetTime();
        // Summed over frames, so a wheel turn that was wrongly kept for a second frame would give
        // 4 instead of 2.
        wheel += ImGui::GetIO().MouseWheel;
        // The focus is asked for in the first frame, and the frames before TypeText give the field
        // time to become active.
        if (ImGui::GetFrameCount() == 1) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##field", text, sizeof text);
        if (ImGui::GetFrameCount() == 4) ImGui::SetClipboardText("copied");
    });
    ui.SetTime(1000.0);
    ui.Frame();
    EXPECT_DOUBLE_EQ(seen_time, 1000.0);
    ui.Frame();
    ui.Frame();
    ui.TypeText("ab流");
    ui.Wheel(2);
    ui.Frame();
    ui.Frame();
    EXPECT_STREQ(text, "ab流");
    EXPECT_FLOAT_EQ(wheel, 2);
    EXPECT_EQ(ui.Clipboard(), "copied");
    // Five frames ran: the first at 1000 exactly, then four steps of 1/60.
    EXPECT_NEAR(seen_time, 1000.0 + 4.0 / 60.0, 1e-6);
}

}  // namespace

namespace {

TEST(ScriptedFileDialog, AnswersInOrderAndRecordsRequests) {
    ScriptedFileDialog dialog;
    dialog.Answer({"/data/a.png", "/data/b.png"});
    dialog.Cancel();
    dialog.Answer({"/data/out"});
    EXPECT_EQ(OpenFilesDialog("Open", {{"Images", {"png"}}}).size(), 2u);
    EXPECT_FALSE(SaveFileDialog("Save", {}, "/data", "night.json").has_value());
    EXPECT_EQ(PickFolderDialog("Folder"), std::optional<std::string>("/data/out"));
    EXPECT_FALSE(OpenFileDialog("Open", {}).has_value()) << "script used up: a cancel";
    // The request made after the script ran out counts too, because Run records it before looking
    // for an answer.
    ASSERT_EQ(dialog.requests.size(), 4u);
    EXPECT_EQ(dialog.requests[1].kind, FileDialogKind::kSave);
    EXPECT_EQ(dialog.requests[1].default_name, "night.json");
    EXPECT_EQ(dialog.requests[2].kind, FileDialogKind::kPickFolder);
}

}  // namespace
