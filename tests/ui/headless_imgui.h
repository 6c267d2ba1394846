#pragma once
// An ImGui context without a window or GL: frames are driven by hand, the
// mouse is placed and pressed directly.
#include <imgui.h>

class HeadlessImGui {
public:
    explicit HeadlessImGui(ImVec2 display = ImVec2(1280, 800));
    ~HeadlessImGui();
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    // One frame of the main window with the mouse at `mouse`, button 0 held or not.
    void Frame(ImVec2 mouse = ImVec2(-1, -1), bool mouse_down = false);
    // Press and release at `at`: two frames.
    void Click(ImVec2 at);
    void SetDisplaySize(ImVec2 size);
};

// True when a window whose name contains `name` was drawn in the last frame.
bool WindowDrawnLastFrame(const char* name);
// The size of the window named exactly `name`, or (0, 0).
ImVec2 WindowSize(const char* name);
bool AnyPopupOpen();
