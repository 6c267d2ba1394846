/*
 * Draws the bar with the title, the version, the page buttons, the camera count and the clock, and
 * reports clicks through the caller's two pointers. DrawNavigationBar builds the entry list anew
 * each time it draws the bar, so a change of the calibration flag shows without further work.
 * Sizes follow the font height, and style changes are pushed and popped in matching numbers within
 * the one call.
 */
#include "ui/navigation_bar.h"

#include <imgui.h>

#include <cstdio>

#include "ui/imgui_compat.h"
#include "ui/translation.h"
#include "ui/ui_host.h"
#include "ui/ui_state.h"
#include "ui/widgets.h"

namespace {

const ImVec4 kBarBackground(0.059f, 0.090f, 0.161f, 1.0f);
const ImVec4 kTitleColor(0.576f, 0.773f, 0.988f, 1.0f);
const ImVec4 kAccent(0.231f, 0.510f, 0.965f, 1.0f);
const ImVec4 kButton(0.0f, 0.0f, 0.0f, 0.0f);
const ImVec4 kButtonHovered(1.0f, 1.0f, 1.0f, 0.06f);
const ImVec4 kButtonActive(1.0f, 1.0f, 1.0f, 0.10f);

void Add(NavigationList& list, const char* icon, const char* key, Page page, bool about) {
    // The entries array must have room for the longest list built below, eight entries with
    // calibration.
    list.entries[list.count++] = NavigationEntry{icon, Tr(key), page, about};
}

}  // namespace

NavigationList BuildNavigationList(bool calibration_enabled) {
    // Stats comes before History here although History has the lower number.
    NavigationList list;
    Add(list, "\uF030", "Live", Page::kLive, false);
    Add(list, "\uF005", "Latest", Page::kLatest, false);
    Add(list, "\uF200", "Stats", Page::kStatistics, false);
    Add(list, "\uF1DA", "History", Page::kHistory, false);
    Add(list, "\uF07C", "File Detect", Page::kFileDetection, false);
    if (calibration_enabled) Add(list, "\uF006", "Calibration", Page::kCalibration, false);
    Add(list, "\uF085", "Settings", Page::kSettings, false);
    // The page given here is only a filler: the `about` flag makes a click set the request and
    // leave the page alone.
    Add(list, "\uF015", "About", Page::kLive, true);
    return list;
}

// Shows dashes when the time cannot be converted or formatted. Taking the array by reference keeps
// sizeof at 32; for a plain pointer it would be the pointer's size.
void FormatClock(std::time_t now, char (&text)[32]) {
    std::tm local{};
    if (!localtime_r(&now, &local) || std::strftime(text, sizeof(text), "%H:%M:%S", &local) == 0)
        std::snprintf(text, sizeof(text), "%s", "--:--:--");
}

void DrawNavigationBar(Page* page, bool* about_request) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float F = ImGui::GetFontSize();
    const float B = 3.2f * F;
    // Read before the padding is pushed to zero below, so the contents keep the normal distance
    // from the window's edges.
    const float pad = style.WindowPadding.x;

    ImGui::PushStyleColor(ImGuiCol_ChildBg, kBarBackground);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    const bool visible = imgui_compat::BeginChild("##navbar", ImVec2(0, B), false,
                                                  ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    if (visible) {
        const float M = ImGui::GetContentRegionAvail().y * 0.5f;

        ImGui::SetCursorPos(ImVec2(pad, M - 0.5f * F));
        StatusDot(true);

        ImGui::SameLine(0, 0.4f * F);
        // Half of the title's 1.6 font heights, which centres it on M. The vertical position is
        // set after SameLine, because SameLine puts the cursor back on the previous item's line.
        ImGui::SetCursorPosY(M - 0.8f * F);
        ImGui::SetWindowFontScale(1.6f);
        ImGui::TextColored(kTitleColor, "%s", Tr("Vantor"));

        ImGui::SetWindowFontScale(1.2f);
        ImGui::SameLine(0, 0.3f * F);
        ImGui::SetCursorPosY(M - 0.5f * F);
        ImGui::TextColored(style.Colors[ImGuiCol_TextDisabled], "v%s", kProgramVersion);

        const NavigationList list = BuildNavigationList(CalibrationUiEnabled);

        ImGui::SameLine(0, 1.5f * F);
        ImGui::PushStyleColor(ImGuiCol_Button, kButton);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kButtonHovered);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, kButtonActive);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.7f * F, 0.45f * F));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0.0f);
        for (size_t i = 0; i < list.count; ++i) {
            const NavigationEntry& entry = list.entries[i];
            char caption[64];
            // The caption is also the button's ImGui ID, so no two entries may share both icon and
            // label. Text beyond 63 bytes is cut off.
            std::snprintf(caption, sizeof(caption), "%s %s", entry.icon, entry.label);
            // The About entry carries the Live page and would otherwise light up together with
            // Live. The result is kept in a variable because a click may change *page before the
            // underline is drawn, and the colour's push and pop must agree.
            const bool current = !entry.about && entry.page == *page;
            if (current) ImGui::PushStyleColor(ImGuiCol_Text, kAccent);
            ImGui::SetCursorPosY(M - B / 2);
            const bool clicked = ImGui::Button(caption, ImVec2(0, B));
            if (current) ImGui::PopStyleColor();
            if (clicked) {
                if (entry.about) {
                    *about_request = true;
                } else {
                    *page = entry.page;
                }
            }
            if (current) {
                const ImVec2 min = ImGui::GetItemRectMin();
                const ImVec2 max = ImGui::GetItemRectMax();
                // A 3 pixel underline over the button's lower edge; it needs the rectangle of the
                // button just drawn, so it comes before the next item.
                ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(min.x, max.y - 3), max, ImGui::GetColorU32(kAccent));
            }
            ImGui::SameLine(0, 0.2f * F);
        }
        ImGui::PopStyleVar(3);
        ImGui::PopStyleColor(3);
        // Back to normal size before the texts below are measured, since CalcTextSize follows the
        // current font scale.
        ImGui::SetWindowFontScale(1.0f);

        char clock[32];
        FormatClock(std::time(nullptr), clock);
        char count[64];
        std::snprintf(count, sizeof(count), Tr("%d cam(s)"), DetectingCameraCount());

        const float wc = ImGui::CalcTextSize(count).x;
        const float wk = ImGui::CalcTextSize(clock).x;
        // Starts the count so that the clock ends `pad` before the right edge: with a right edge
        // at 1200, widths 60 and 64, a gap of 16 and a pad of 8, it starts at 1200 - 140 - 8 =
        // 1052.
        ImGui::SameLine(imgui_compat::ContentRegionMaxX() - (wc + F + wk) - pad);
        ImGui::SetCursorPosY(M - 0.5f * F);
        ImGui::TextColored(style.Colors[ImGuiCol_TextDisabled], "%s", count);
        ImGui::SameLine(0, F);
        ImGui::SetCursorPosY(M - 0.5f * F);
        ImGui::TextColored(kTitleColor, "%s", clock);
    }
    // Needed even when the child was not visible, as ImGui wants an EndChild for each BeginChild.
    ImGui::EndChild();

    // After EndChild the last item is the whole child, so this is the bar's rectangle, and the
    // separator goes into the parent window's draw list.
    const ImVec2 bar_min = ImGui::GetItemRectMin();
    const ImVec2 bar_max = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(bar_min.x, bar_max.y - 0.5f), ImVec2(bar_max.x, bar_max.y - 0.5f),
                                        ImGui::GetColorU32(ImGuiCol_Separator), 2.0f);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
}
