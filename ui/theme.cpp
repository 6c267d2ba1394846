/*
 * Rebuilds the current ImGui context's whole style for one display scale. The order matters: a
 * fresh default style, the dark colours, ImGui's own scaling, and then this interface's sizes and
 * colours on top. Sizes given as a number times `s` are scaled by hand, so they must come after
 * the general scaling.
 */
#include "ui/theme.h"

#include <initializer_list>

#include "ui/imgui_compat.h"

namespace {
ImVec4 Rgba(float r, float g, float b, float a) {
    return ImVec4(r, g, b, a);
}
ImVec4 Accent(float alpha) {
    return ImVec4(0.231f, 0.510f, 0.965f, alpha);
}
}  // namespace

void ApplyTheme(float s) {
    ImGuiStyle& style = ImGui::GetStyle();
    // ScaleAllSizes multiplies whatever is there. Without this reset, a second call at 1.5 would
    // leave the sizes not set below at 2.25 times their default.
    style = ImGuiStyle();
    ImGui::StyleColorsDark(&style);
    // Run after the assignments below, this would scale them twice: at 2, the horizontal window
    // padding would be 48 instead of 24.
    style.ScaleAllSizes(s);

    imgui_compat::SetFontScales(style, 1.0f, 1.0f);
    style.WindowPadding = ImVec2(12 * s, 10 * s);
    style.WindowRounding = 8 * s;
    style.ChildRounding = 6 * s;
    style.PopupRounding = 6 * s;
    style.FramePadding = ImVec2(8 * s, 5 * s);
    style.FrameRounding = 5 * s;
    // Not multiplied by `s`, so the border keeps its thickness at every scale.
    style.FrameBorderSize = 1.0f;
    style.ItemSpacing = ImVec2(8 * s, 6 * s);
    style.ItemInnerSpacing = ImVec2(6 * s, 4 * s);
    style.CellPadding = ImVec2(8 * s, 4 * s);
    style.ScrollbarSize = 14 * s;
    style.ScrollbarRounding = 4 * s;
    style.GrabRounding = 4 * s;
    style.GrabMinSize = 8 * s;
    style.TabRounding = 4.0f;
    style.TabBorderSize = 0.0f;
    imgui_compat::SetSeparatorTextBorderSize(style, 1.0f);

    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = Rgba(0.886f, 0.910f, 0.941f, 1.0f);
    c[ImGuiCol_TextDisabled] = Rgba(0.392f, 0.455f, 0.545f, 1.0f);
    for (ImGuiCol id : {ImGuiCol_WindowBg, ImGuiCol_ScrollbarBg, ImGuiCol_TableRowBg})
        c[id] = Rgba(0.027f, 0.047f, 0.094f, 1.0f);
    for (ImGuiCol id : {ImGuiCol_ChildBg, ImGuiCol_PopupBg, ImGuiCol_TitleBg, ImGuiCol_TitleBgActive})
        c[id] = Rgba(0.059f, 0.090f, 0.161f, 1.0f);
    for (ImGuiCol id : {ImGuiCol_Border, ImGuiCol_ScrollbarGrab, ImGuiCol_Separator, ImGuiCol_TableBorderStrong,
                        ImGuiCol_TableBorderLight})
        c[id] = Rgba(0.118f, 0.188f, 0.314f, 1.0f);
    c[ImGuiCol_FrameBg] = Rgba(0.082f, 0.125f, 0.208f, 1.0f);
    c[ImGuiCol_TableRowBgAlt] = Rgba(0.082f, 0.125f, 0.208f, 1.0f);
    c[ImGuiCol_FrameBgHovered] = Accent(0.25f);
    c[ImGuiCol_FrameBgActive] = Accent(0.40f);
    c[ImGuiCol_CheckMark] = Accent(1.0f);
    c[ImGuiCol_SliderGrab] = Accent(1.0f);
    c[ImGuiCol_SliderGrabActive] = Rgba(0.576f, 0.773f, 0.988f, 1.0f);
    // Buttons share one hue and grow stronger by alpha alone: 0.18 idle, 0.35 hovered, 0.55
    // pressed.
    c[ImGuiCol_Button] = Accent(0.18f);
    c[ImGuiCol_ButtonHovered] = Accent(0.35f);
    c[ImGuiCol_HeaderHovered] = Accent(0.35f);
    c[ImGuiCol_ButtonActive] = Accent(0.55f);
    c[ImGuiCol_HeaderActive] = Accent(0.55f);
    c[ImGuiCol_Header] = Accent(0.20f);
}
