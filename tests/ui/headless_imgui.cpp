/*
 * Runs the real main window in an ImGui context that has no window or renderer. The constructor
 * prepares the context, a font and the theme; each frame then sets the mouse and calls
 * DrawMainWindow between NewFrame and Render. The free functions query whichever context is
 * current, so they need a live HeadlessImGui.
 */
#include "tests/ui/headless_imgui.h"

#include <imgui_internal.h>

#include <cstring>

#include "ui/draw_main_window.h"
#include "ui/theme.h"

HeadlessImGui::HeadlessImGui(ImVec2 display) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    // Called for its side effect: it builds the font atlas, which NewFrame requires. The pixels
    // are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ApplyTheme(1.0f);
}

HeadlessImGui::~HeadlessImGui() {
    ImGui::DestroyContext();
}

void HeadlessImGui::SetDisplaySize(ImVec2 size) {
    ImGui::GetIO().DisplaySize = size;
}

void HeadlessImGui::Frame(ImVec2 mouse, bool mouse_down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = mouse_down;
    ImGui::NewFrame();
    DrawMainWindow();
    ImGui::Render();
}

void HeadlessImGui::Click(ImVec2 at) {
    Frame(at, true);
    Frame(at, false);
}

bool WindowDrawnLastFrame(const char* name) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (ImGuiWindow* window : g.Windows)
        if (std::strstr(window->Name, name) && window->LastFrameActive == g.FrameCount) return true;
    return false;
}

ImVec2 WindowSize(const char* name) {
    ImGuiWindow* window = ImGui::FindWindowByName(name);
    return window ? window->Size : ImVec2(0, 0);
}

bool AnyPopupOpen() {
    return ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId);
}
