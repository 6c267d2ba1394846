#pragma once
// The few Dear ImGui calls whose names or forms differ between the 1.86 release
// this build links and the 1.92 series the interface was laid out against.
// Everything else is called directly.
#include <imgui.h>

namespace imgui_compat {

// 1.92: BeginChild(id, size, ImGuiChildFlags_Borders or 0, flags).
inline bool BeginChild(const char* id, const ImVec2& size, bool border, ImGuiWindowFlags flags) {
    return ImGui::BeginChild(id, size, border, flags);
}

// Right edge of the current window's content region, in window coordinates.
// 1.92 drops GetWindowContentRegionMax(); there it is
// GetCursorScreenPos().x + GetContentRegionAvail().x - GetWindowPos().x.
inline float ContentRegionMaxX() {
    return ImGui::GetWindowContentRegionMax().x;
}

// 1.92 (docking branch): io.ConfigFlags |= ImGuiConfigFlags_DockingEnable.
// 1.86 has no docking; nothing to enable.
inline void EnableDocking(ImGuiIO&) {}

// 1.92 style members without a 1.86 counterpart: FontScaleMain, FontScaleDpi
// (1.86 scales fonts only by rebuilding them) and SeparatorTextBorderSize
// (1.86 has no separator text).
inline void SetFontScales(ImGuiStyle&, float /*main*/, float /*dpi*/) {}
inline void SetSeparatorTextBorderSize(ImGuiStyle&, float) {}

// Keys by their GLFW code. 1.92 names every key (ImGuiKey_D, ImGuiKey_Minus,
// ...); 1.86 names only a few and indexes io.KeysDown by the back end's own
// codes, which the GLFW back end makes the GLFW key codes.
bool IsGlfwKeyPressed(int glfw_key, bool repeat = true);
bool IsGlfwKeyDown(int glfw_key);

// Lets items drawn later over the last item take the hover. 1.92 asks for it
// before the item (SetNextItemAllowOverlap); 1.86 after it.
void AllowOverlapOfLastItem();

// The last item hovered for at least `seconds` (1.92's
// ImGuiHoveredFlags_DelayNormal waits 0.40 s; 1.86 has no delay flags).
// `flags` are passed on (e.g. ImGuiHoveredFlags_AllowWhenDisabled).
bool IsItemHoveredDelayed(float seconds = 0.40f, ImGuiHoveredFlags flags = 0);

// 1.92's combo over a getter that returns each item's text; 1.86 wants a
// getter that writes it through a pointer.
bool Combo(const char* label, int* current, const char* (*getter)(void* user_data, int index), void* user_data,
           int count, int popup_max_height_in_items = -1);

// 1.92's renderer back ends upload a changed atlas by themselves. In 1.86 the
// OpenGL 3 back end uploads it once, so after a rebuild of an atlas it had
// uploaded the texture is made again.
void ReuploadFontAtlas();

}  // namespace imgui_compat
