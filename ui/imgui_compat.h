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

// 1.92's renderer back ends upload a changed atlas by themselves. In 1.86 the
// OpenGL 3 back end uploads it once, so after a rebuild of an atlas it had
// uploaded the texture is made again.
void ReuploadFontAtlas();

}  // namespace imgui_compat
