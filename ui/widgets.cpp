/*
 * Draws the interface's small building blocks with ImGui: tinted buttons, badges, status dots,
 * cards, list rows and progress bars. The three button functions feed one helper that derives the
 * state colours from a single base colour by alpha. The hand-drawn widgets read the cursor
 * position, paint into the window's draw list and submit an ImGui item so that layout moves past
 * them. They must be called inside a frame.
 */
#include "ui/widgets.h"

#include <cstdio>

namespace {

const ImVec4 kRed{0.937f, 0.267f, 0.267f, 1.0f};
const ImVec4 kBlue{0.231f, 0.510f, 0.965f, 1.0f};
const ImVec4 kCardBackground{0.082f, 0.125f, 0.208f, 1.0f};
const ImVec4 kCardValue{0.576f, 0.773f, 0.988f, 1.0f};

constexpr ImU32 kGreen = IM_COL32(16, 185, 129, 255);
constexpr ImU32 kGrey = IM_COL32(100, 116, 139, 255);
constexpr ImU32 kTranslucentGrey = IM_COL32(100, 116, 139, 200);
constexpr ImU32 kSelectionTint = IM_COL32(82, 125, 208, 30);
constexpr ImU32 kHoverTint = IM_COL32(82, 125, 208, 15);
constexpr ImU32 kAccentBlue = IM_COL32(59, 130, 246, 255);
constexpr ImU32 kTrackBlue = IM_COL32(30, 48, 80, 255);
constexpr ImU32 kCountBlue = IM_COL32(147, 197, 253, 255);

ImVec4 WithAlpha(ImVec4 colour, float alpha) {
    colour.w = alpha;
    return colour;
}

// Alpha values put on one base colour for a button's idle, hovered and pressed states and its
// border.
struct Tint {
    float button;
    float hovered;
    float active;
    float border;  // < 0: the theme's
};

bool TintedButton(const char* label, const ImVec2& size, const ImVec4& colour, const Tint& tint, const ImVec4* text) {
    // Border and text colours are optional, so the pushes are counted; the pop must match them or
    // the colour stack is left unbalanced. DangerButton pushes 5, the other two 4 each.
    int pushed = 0;
    ImGui::PushStyleColor(ImGuiCol_Button, WithAlpha(colour, tint.button));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, WithAlpha(colour, tint.hovered));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, WithAlpha(colour, tint.active));
    pushed += 3;
    if (tint.border >= 0) {
        ImGui::PushStyleColor(ImGuiCol_Border, WithAlpha(colour, tint.border));
        ++pushed;
    }
    if (text) {
        ImGui::PushStyleColor(ImGuiCol_Text, *text);
        ++pushed;
    }
    const bool clicked = ImGui::Button(label, size);
    ImGui::PopStyleColor(pushed);
    return clicked;
}

}  // namespace

// Weeks start on Monday here, so a `tm_wday`, where Sunday is 0, needs (wday + 6) % 7 as its
// index.
const std::array<const char*, 7> WeekdayAbbreviations = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};
const std::array<const char*, 12> MonthNames = {"January", "February", "March",     "April",   "May",      "June",
                                                "July",    "August",   "September", "October", "November", "December"};

// NaN fails both comparisons and comes back unchanged. If lo is above hi, the result is still one
// of the two bounds.
float ClampValue(float value, float lo, float hi) {
    if (value < lo) return lo;
    return hi < value ? hi : value;
}

bool DangerButton(const char* label, const ImVec2& size) {
    const ImVec4 text = WithAlpha(kRed, 1.0f);
    return TintedButton(label, size, kRed, {0.15f, 0.30f, 0.50f, 0.55f}, &text);
}

bool OutlineButton(const char* label, const ImVec2& size) {
    return TintedButton(label, size, kBlue, {0.10f, 0.22f, 0.38f, 0.70f}, nullptr);
}

// Starts opaque and fades to 0.85 and 0.70 when hovered and pressed, the reverse of the other two
// buttons. The negative border keeps the theme's colour.
bool PrimaryButton(const char* label, const ImVec2& size) {
    const ImVec4 white{1, 1, 1, 1};
    return TintedButton(label, size, kBlue, {1.0f, 0.85f, 0.70f, -1.0f}, &white);
}

// Returns the full width including padding. At font size 20, a 40 x 20 text gets 11 and 4 of
// padding per side, making 62 x 28 with fully rounded ends.
float DrawBadge(const char* text, ImU32 background, ImU32 text_colour) {
    const float f = ImGui::GetFontSize();
    const float dx = 0.55f * f;
    const float dy = 0.20f * f;
    // The `false` also measures anything after "##", because AddText below draws the text whole.
    const ImVec2 measured = ImGui::CalcTextSize(text, nullptr, false);
    const float w = measured.x + 2 * dx;
    const float h = measured.y + 2 * dy;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(p, ImVec2(p.x + w, p.y + h), background, h / 2);
    draw->AddText(ImVec2(p.x + dx, p.y + dy), text_colour, text);
    // Drawing into the draw list doesn't move the cursor; this item reserves the space.
    ImGui::Dummy(ImVec2(w, h));
    return w;
}

void StatusDot(bool on) {
    const float f = ImGui::GetFontSize();
    const float r = 0.28f * f;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // The centre lies half a font height down, which lines the dot up with text on the same line.
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + r, p.y + 0.5f * f), r, on ? kGreen : kGrey);
    ImGui::Dummy(ImVec2(2 * r, f));
}

void StatCard(const char* title, const char* value, float width, float height, float value_scale) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, kCardBackground);
    // The title is also the child's ID, so cards within one parent need different titles.
    if (ImGui::BeginChild(title, ImVec2(width, height), true,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
        const float f = ImGui::GetFontSize();
        const ImVec2 v = ImGui::CalcTextSize(value);
        // Measured at normal font scale and multiplied, because the larger scale is only set when
        // the value is drawn.
        const ImVec2 value_size(v.x * value_scale, v.y * value_scale);
        const ImVec2 title_size = ImGui::CalcTextSize(title);
        const ImVec2 a = ImGui::GetContentRegionAvail();
        const float padding = ImGui::GetStyle().WindowPadding.x;
        // Half the height left over, for vertical centring: 100 available, a gap of 6, a value of
        // 40 and a title of 20 give 17. When the content is too tall this is negative and the text
        // starts at the top.
        const float t = (a.y - (0.3f * f + value_size.y + title_size.y)) / 2;
        if (t > 0) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + t);
        // Cursor positions count from the window's edge while the available width lies inside the
        // padding, so the padding is added back.
        ImGui::SetCursorPosX((a.x - value_size.x) / 2 + padding);
        ImGui::SetWindowFontScale(value_scale);
        ImGui::TextColored(kCardValue, "%s", value);
        // Reset before the title, which was measured at scale 1.
        ImGui::SetWindowFontScale(1.0f);
        ImGui::SetCursorPosX((a.x - title_size.x) / 2 + padding);
        ImGui::TextColored(ImGui::GetStyle().Colors[ImGuiCol_TextDisabled], "%s", title);
    }
    // ImGui requires this call even when BeginChild returned false.
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

void HintText(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]);
    // Takes the text literally, so a percent sign in it is not read as a format.
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

bool SidebarRow(const char* id, const char* name, bool selected, bool online, int count) {
    const float f = ImGui::GetFontSize();
    const float h = 3.2f * f;
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImVec2 end(p.x + width, p.y + h);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Tested by hand because the background must be in the draw list before the Selectable and the
    // text, which are painted over it.
    const bool hovered = ImGui::IsMouseHoveringRect(p, end, true);
    if (selected) {
        draw->AddRectFilled(p, end, kSelectionTint, 4);
        draw->AddRectFilled(p, ImVec2(p.x + 2, p.y + h), kAccentBlue);
    } else if (hovered) {
        draw->AddRectFilled(p, end, kHoverTint, 4);
    }
    // The rows share the label "##row"; the pushed `id` is what tells them apart.
    ImGui::PushID(id);
    const bool clicked = ImGui::Selectable("##row", selected, 0, ImVec2(width, h));
    ImGui::PopID();

    const float y = p.y + (h - f) / 2;
    const float x0 = p.x + 8;
    const float r = 0.25f * f;
    draw->AddCircleFilled(ImVec2(x0 + r, y + 0.5f * f), r, online ? kGreen : kTranslucentGrey);
    draw->AddText(ImVec2(x0 + 2 * r + 6, y), ImGui::GetColorU32(ImGuiCol_Text), name);
    // Fits the longest int: -2147483648 has 11 characters, plus the terminator.
    char digits[12];
    std::snprintf(digits, sizeof digits, "%d", count);
    const float count_width = ImGui::CalcTextSize(digits).x;
    // Right-aligned by measured width, so numbers of any length end 24 pixels before the row's
    // right edge.
    draw->AddText(ImVec2(end.x - 14 - count_width - 10, y), kCountBlue, digits);
    return clicked;
}

void ThinProgressBar(float fraction, float width) {
    // A negative width means all the remaining width; 0 stays 0.
    if (width < 0) width = ImGui::GetContentRegionAvail().x;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(p, ImVec2(p.x + width, p.y + 4), kTrackBlue, 2);
    const float fill = ClampValue(fraction, 0.0f, 1.0f) * width;
    // An empty bar draws no fill. A NaN fraction passes through ClampValue and fails this test as
    // well.
    if (fill > 0) draw->AddRectFilled(p, ImVec2(p.x + fill, p.y + 4), kAccentBlue, 2);
    // Reserves more than the bar's 4 pixels, leaving a gap below it.
    ImGui::Dummy(ImVec2(width, ImGui::GetStyle().ItemSpacing.y + 4));
}
