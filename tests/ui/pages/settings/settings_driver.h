#pragma once
// Drives the Settings page in the headless harness: the page drawn in a tall
// window (so every System section is on screen), widgets found by the label
// of their table row.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <string>

#include "tests/ui/harness/ui_harness.h"
#include "ui/pages/settings/settings_page.h"

class SettingsDriver {
public:
    explicit SettingsDriver(int language = 0) : ui(ImVec2(1280, 2400), language) {
        ui.SetDrawInWindow([this] { DrawSettingsPanel(state); });
    }

    // A few frames, so that every section has measured its height.
    void Settle() { ui.Frames(3); }

    // The point `dx` font sizes into the widget cell of the row labelled `label`.
    ImVec2 Cell(const std::string& label, float dx) {
        const auto box = ui.FindText(label);
        EXPECT_TRUE(box.has_value()) << label;
        if (!box) return ImVec2(0, 0);
        const float F = ImGui::GetFontSize();
        return ImVec2(box->Min.x + 10.0f * F + dx * F, (box->Min.y + box->Max.y) * 0.5f);
    }

    // Replaces the text of the row's field, one character a frame as typed
    // (ASCII), and leaves it with Enter.
    void Enter(const std::string& label, const char* text) {
        ui.Click(Cell(label, 3.0f));
        ui.SetCtrl(true);
        ui.PressKey(GLFW_KEY_A);
        ui.SetCtrl(false);
        for (const char* c = text; *c; ++c) {
            const char one[2] = {*c, 0};
            ui.TypeText(one);
            ui.Frame();
        }
        ui.Frame();
        ui.PressKey(GLFW_KEY_ENTER);
        ui.Frames(1);
    }

    // Clicks the row's check box.
    void Toggle(const std::string& label) { ui.Click(Cell(label, 2.0f)); }

    UiHarness ui;
    SettingsPageState state;
};
