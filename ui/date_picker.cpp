/*
 * Draws a date field whose drop-down edits a std::tm in place, together with the calendar
 * arithmetic behind it. DatePicker runs top to bottom each frame: month list and year field, then
 * the arrow and today buttons, then a day grid built from the date as those controls left it.
 * WeekdayOfDate places the first day in the grid and MonthLength ends it; MonthLength also limits
 * the day when the month or year changes. The only state is the caller's record and what ImGui
 * keeps, with widget ids derived from the label.
 */
#include "ui/date_picker.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <stdexcept>

#include "ui/widgets.h"

namespace {

constexpr int kFirstYear = 1900;
constexpr int kLastYear = 3000;
constexpr float kRound = 20.0f;
const ImVec4 kClear(0, 0, 0, 0);

// C++ division truncates toward zero, so one is subtracted when the signs differ and a remainder
// is left: -1 / 4 is 0, but FloorDiv(-1, 4) is -1. The divisor must not be 0.
int FloorDiv(int a, int b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Callers keep tm_mon in 0..11; anything else is shown as the nearest month.
int MonthIndex(const std::tm& date) {
    return std::clamp(date.tm_mon, 0, 11);
}

// Needed after a change of month or year alone: 31 January switched to April becomes 30 April, and
// 29 February moved to a common year becomes the 28th. The time of day is left alone.
void ClampDay(std::tm& date) {
    date.tm_mday = std::clamp(date.tm_mday, 1, MonthLength(MonthIndex(date) + 1, date.tm_year + 1900));
}

// The whole record rewritten at midnight, day kept where the month allows.
void StepMonth(std::tm& date, int delta) {
    // The wrap below corrects a single year, which is enough for steps of one month: January 2025
    // with -1 gives -1, then December 2024.
    int month = MonthIndex(date) + delta;
    int year = date.tm_year + 1900;
    if (month < 0) {
        month = 11;
        --year;
    } else if (month > 11) {
        month = 0;
        ++year;
    }
    std::tm stepped{};
    // 31 March stepped back in 2024 gives min(31, 29), so 29 February. The day isn't restored when
    // stepping forward again.
    stepped.tm_mday = std::min(date.tm_mday, MonthLength(month + 1, year));
    stepped.tm_mon = month;
    stepped.tm_year = year - 1900;
    // A negative value tells mktime to work out by itself whether daylight saving time applies.
    stepped.tm_isdst = -1;
    date = stepped;
}

void Today(std::tm& date) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // If the conversion fails, the caller's date stays as it was.
    if (localtime_r(&now, &local)) date = local;
}

// Pushes two colours, so each call needs a matching PopStyleColor(2).
void PushClearButton() {
    ImGui::PushStyleColor(ImGuiCol_Button, kClear);
    ImGui::PushStyleColor(ImGuiCol_Border, kClear);
}

}  // namespace

int WeekdayOfDate(int day, int month, int year) {
    // Zeller's congruence counts January and February as months 13 and 14 of the year before,
    // which puts the leap day at the end of the counted year.
    if (month == 1 || month == 2) {
        month += 12;
        year -= 1;
    }
    const int h =
        day + FloorDiv(13 * (month + 1), 5) + year + FloorDiv(year, 4) - FloorDiv(year, 100) + FloorDiv(year, 400);
    // The second modulo keeps the value in 0..6 when h is negative. Here 0 is Saturday, and the
    // return shifts it to Monday as 1: 7 March 2025 gives h = 2533, remainder 6, and so 5, a
    // Friday.
    const int saturday_based = ((h % 7) + 7) % 7;
    return ((saturday_based + 5) % 7) + 1;
}

int MonthLength(int month, int year) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Checked before the table is indexed, since month - 1 would otherwise fall outside it.
    if (month < 1 || month > 12) throw std::out_of_range("MonthLength: month " + std::to_string(month));
    // Century years are leap years only when divisible by 400: February has 29 days in 2000 and 28
    // in 1900.
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return kDays[month - 1];
}

std::string DatePreviewText(const std::tm& date) {
    return std::to_string(date.tm_mday) + " " + MonthNames[MonthIndex(date)] + " " +
           std::to_string(date.tm_year + 1900);
}

bool StringListCombo(const char* label, std::span<const char* const> items, int& index) {
    // An index outside the list gives an empty preview and no highlighted item, and is never used
    // to read the list.
    const bool valid = index >= 0 && static_cast<size_t>(index) < items.size();
    bool clicked = false;
    if (ImGui::BeginCombo(label, valid ? items[index] : "")) {
        for (size_t i = 0; i < items.size(); ++i) {
            const bool selected = valid && static_cast<size_t>(index) == i;
            // The position becomes part of the id, so items with equal text remain separate
            // widgets.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(items[i], selected)) {
                index = static_cast<int>(i);
                // Set on any click, including one on the item already selected.
                clicked = true;
            }
            if (selected) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    return clicked;
}

bool DatePicker(const char* label, std::tm& date) {
    if (ImGui::GetCurrentWindow()->SkipItems) return false;
    // The second character is read only when the first is '#', so an empty label is fine. "##from"
    // yields the base "from", which keeps the inner widget ids of two pickers apart.
    const bool hidden_label = label[0] == '#' && label[1] == '#';
    const std::string base = hidden_label ? label + 2 : label;
    // The caller's item width is for the field, not for the label before it.
    const float field_width = ImGui::CalcItemWidth();
    if (!hidden_label) {
        ImGui::TextUnformatted(label);
        ImGui::SameLine();
    }

    const ImGuiStyle& style = ImGui::GetStyle();
    const float f = ImGui::GetFontSize();
    const float h = ImGui::GetFrameHeight();
    const float l = ImGui::GetTextLineHeightWithSpacing();
    // 13 lines hold six weeks only with ImGui's stock paddings; the theme's
    // larger ones would cut the sixth week off, so the height grows to fit.
    const float cell_row = l + 5 + 2 * style.CellPadding.y;
    // One header row, six week rows and 2 pixels: six is the most a month can need.
    const float grid = f + 2 * style.CellPadding.y + 6 * cell_row + 2;
    const float needed = 2 * style.WindowPadding.y + 2 * h + 2 + 2 * style.ItemSpacing.y + grid;
    const ImVec2 popup(14 * f + 14 * style.CellPadding.x + 2 + 2 * style.WindowPadding.x, std::max(13 * l, needed));
    // The combo would otherwise cap its pop-up at eight items' height.
    ImGui::SetNextWindowSize(popup);
    ImGui::SetNextWindowSizeConstraints(popup, popup);
    ImGui::SetNextItemWidth(field_width);
    if (!ImGui::BeginCombo(("##" + base).c_str(), DatePreviewText(date).c_str(), 0)) return false;

    bool changed = false;
    // The widgets edit copies, so the record changes only through the assignments below.
    int month = MonthIndex(date);
    int year = date.tm_year + 1900;
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x / 2);
    if (StringListCombo(("##CmbMonth_" + base).c_str(), MonthNames, month)) {
        date.tm_mon = month;
        ClampDay(date);
        changed = true;
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-FLT_MIN);
    // Typing a year passes through its prefixes ("2", "20", "201"): only a
    // whole year (four digits) changes the date, clamped into the range; a
    // field left half typed shows the date's year again. A clamped year that
    // stays in the field is not a change on every frame.
    if (ImGui::InputInt(("##IntYear_" + base).c_str(), &year, 1, 100, 0) && year >= 1000) {
        const int clamped = std::clamp(year, kFirstYear, kLastYear);
        if (clamped != date.tm_year + 1900) {
            date.tm_year = clamped - 1900;
            ClampDay(date);
            changed = true;
        }
    }

    // Width of the button row: two arrows of h, a middle button of h - 5 and the two gaps between
    // them. Half of the space left over is the indent that centres it.
    const float row = h + (h - 5) + h + 2 * style.ItemSpacing.x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - row) / 2);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, kRound);
    PushClearButton();
    // Disabled at January 1900, so a step can't leave the year range; the right arrow stops at
    // December 3000 in the same way.
    ImGui::BeginDisabled(date.tm_mon == 0 && date.tm_year == 0);
    if (ImGui::ArrowButton(("##ArrowLeft_" + base).c_str(), ImGuiDir_Left)) {
        StepMonth(date, -1);
        changed = true;
    }
    ImGui::EndDisabled();
    ImGui::PopStyleColor(2);

    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Button, style.Colors[ImGuiCol_Text]);
    // The middle button is 5 pixels lower than the arrows, so moving it down by 2 roughly centres
    // it.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 2);
    if (ImGui::Button(("##ArrowMid_" + base).c_str(), ImVec2(h - 5, h - 5))) {
        Today(date);
        changed = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::PopStyleColor();

    ImGui::SameLine();
    PushClearButton();
    ImGui::BeginDisabled(date.tm_mon == 11 && date.tm_year == kLastYear - 1900);
    if (ImGui::ArrowButton(("##ArrowRight_" + base).c_str(), ImGuiDir_Right)) {
        StepMonth(date, +1);
        changed = true;
    }
    ImGui::EndDisabled();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();

    constexpr ImGuiTableFlags kTable = ImGuiTableFlags_BordersOuterH | ImGuiTableFlags_BordersOuterV |
                                       ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX |
                                       ImGuiTableFlags_NoHostExtendY;
    if (ImGui::BeginTable(("##Table_" + base).c_str(), 7, kTable, ImGui::GetContentRegionAvail())) {
        for (const char* day : WeekdayAbbreviations)
            ImGui::TableSetupColumn(day, ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoHeaderWidth, 2 * f);
        // Hovered and pressed headers take the plain header colour, so they don't look clickable.
        const ImVec4 header = style.Colors[ImGuiCol_TableHeaderBg];
        ImGui::PushStyleColor(ImGuiCol_HeaderHovered, header);
        ImGui::PushStyleColor(ImGuiCol_HeaderActive, header);
        ImGui::TableHeadersRow();
        ImGui::PopStyleColor(2);

        // The grid shows the record's month as it stands after the row above.
        const int m = MonthIndex(date) + 1;
        // Month, year and length are fixed before the loop, so a click on a day does not shift the
        // cells drawn after it.
        const int shown_year = date.tm_year + 1900;
        const int first_weekday = WeekdayOfDate(1, m, shown_year);
        const int days = MonthLength(m, shown_year);
        // Rounds up the leading blanks plus the days to whole weeks. March 2025 starts on a
        // Saturday (6) and has 31 days: (5 + 31 + 6) / 7 = 6 rows.
        const int rows = (first_weekday - 1 + days + 6) / 7;
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, kRound);
        for (int r = 1; r <= rows; ++r) {
            ImGui::TableNextRow();
            for (int c = 0; c < 7; ++c) {
                // Column 0 is Monday. For that same month, row 1 and column 5 give 0 + 5 + 2 - 6 =
                // 1; results below 1 or past the month's end are left as blank cells.
                const int d = 7 * (r - 1) + c + 2 - first_weekday;
                ImGui::TableSetColumnIndex(c);
                if (d < 1 || d > days) continue;
                // Decided once per cell, before the button can change the date, so the push and
                // the pop of the colours always agree.
                const bool chosen = d == date.tm_mday;
                if (!chosen) PushClearButton();
                const std::string text = std::to_string(d);
                if (ImGui::Button(text.c_str(), ImVec2(ImGui::GetContentRegionAvail().x, l + 5))) {
                    std::tm picked{};
                    picked.tm_mday = d;
                    picked.tm_mon = m - 1;
                    picked.tm_year = shown_year - 1900;
                    picked.tm_isdst = -1;
                    date = picked;
                    changed = true;
                    ImGui::CloseCurrentPopup();
                }
                if (!chosen) ImGui::PopStyleColor(2);
            }
        }
        ImGui::PopStyleVar();
        ImGui::EndTable();
    }
    ImGui::EndCombo();
    return changed;
}
