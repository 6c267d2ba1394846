#pragma once
// A Calibration page with only the canvas (and, when asked, its input
// handling) drawn in the harness window, and every frame's canvas outputs kept.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/ui/harness/ui_harness.h"
#include "ui/pages/calibration/calibration_page.h"
#include "ui/pages/calibration/sky_canvas.h"
#include "ui/pages/calibration/star_picking.h"

class CanvasRig : public ::testing::Test {
protected:
    CanvasRig() {
        ui_.SetDrawInWindow([this] {
            origin_ = ImGui::GetCursorScreenPos();
            CanvasClick click;
            const bool result = DrawSkyFitCanvas(page_, canvas_.x, canvas_.y, click);
            if (handle_input_) HandleCanvasInput(page_, click);
            frames_.push_back({result, click});
        });
    }

    // A black image of that size as the session image.
    void SetImage(int width, int height) {
        page_.image_rgb = Image(width, height, ImageFormatRgb24);
        for (uint64_t y = 0; y < page_.image_rgb.height; ++y)
            std::memset(page_.image_rgb.Row(y), 0, page_.image_rgb.RowBytes());
        page_.session.width = width;
        page_.session.height = height;
        page_.session.texture_dirty = true;
    }

    ImVec2 Screen(double x, double y) const {
        const CalibrationPageState& s = page_.session;
        return ImVec2(origin_.x + s.pan_x + s.zoom * static_cast<float>(x),
                      origin_.y + s.pan_y + s.zoom * static_cast<float>(y));
    }

    // Hover for a frame, then press; the outputs of the press frame.
    CanvasClick PressAt(ImVec2 at, int button = 0, bool* result = nullptr) {
        ui_.MoveMouse(at);
        ui_.Frame();
        ui_.SetMouseButton(button, true);
        ui_.Frame();
        const Frame pressed = frames_.back();
        ui_.SetMouseButton(button, false);
        ui_.Frame();
        if (result) *result = pressed.result;
        return pressed.click;
    }

    struct Frame {
        bool result = false;
        CanvasClick click;
    };

    UiHarness ui_{ImVec2(900, 900)};
    CalibrationPage page_;
    ImVec2 canvas_{640.0f, 640.0f};
    ImVec2 origin_;
    bool handle_input_ = false;
    std::vector<Frame> frames_;
};
