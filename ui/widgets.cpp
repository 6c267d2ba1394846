#include "ui/widgets.h"

#include <imgui.h>

namespace {
constexpr ImU32 kDotOn = 0xff81b910;  // packed ABGR
constexpr ImU32 kDotOff = 0xff8b7464;
}  // namespace

void StatusDot(bool on) {
    const float f = ImGui::GetFontSize();
    const float r = 0.28f * f;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + r, p.y + 0.5f * f), r, on ? kDotOn : kDotOff);
    ImGui::Dummy(ImVec2(2 * r, f));
}
