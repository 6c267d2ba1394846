#pragma once
// Small styled widgets shared by the pages. Each draws into the current
// window in the frame it is called; sizes follow the current font size.
#include <imgui.h>

#include <array>
#include <cfloat>

// A widget size as wide as the space left in the window.
inline const ImVec2 kFullWidth(-FLT_MIN, 0.0f);

// lo when value < lo, else the smaller of hi and value (NaN stays NaN).
float ClampValue(float value, float lo, float hi);

// Buttons tinted red, outlined blue and filled blue; true when clicked.
bool DangerButton(const char* label, const ImVec2& size = ImVec2(0, 0));
bool OutlineButton(const char* label, const ImVec2& size = ImVec2(0, 0));
bool PrimaryButton(const char* label, const ImVec2& size = ImVec2(0, 0));

// A pill-shaped label at the cursor; returns the width it reserved.
float DrawBadge(const char* text, ImU32 background, ImU32 text_colour);

// A filled dot of radius 0.28 x the font size at the cursor, centred on the
// line: green when on, grey when off; then an item of twice the radius by one
// font size.
void StatusDot(bool on);

// A bordered card with `value` (scaled by `value_scale`) centred above `title`.
void StatCard(const char* title, const char* value, float width, float height, float value_scale);

// `text` in the disabled-text colour, never used as a format.
void HintText(const char* text);

// One camera of the camera list: status dot, name and event count over a
// selectable row of 3.2 font sizes; true when clicked.
bool SidebarRow(const char* id, const char* name, bool selected, bool online, int count);

// A 4-pixel bar filled to `fraction` (clamped to 0..1); a negative width
// takes the available width.
void ThinProgressBar(float fraction, float width);

// English in both interface languages: the date picker's column heads
// (Monday first) and month names (index 0 January).
extern const std::array<const char*, 7> WeekdayAbbreviations;
extern const std::array<const char*, 12> MonthNames;
