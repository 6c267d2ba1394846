// Items of the current plot. Dense curves are reduced to what a pixel column
// can show (its first, lowest, highest and last point) before they reach the
// draw list, so a year of hourly bins costs a few points per column.
#include <algorithm>
#include <cmath>

#include "ui/plot/plot.h"
#include "ui/plot/plot_state.h"

namespace plot {

namespace {

using detail::Item;
using detail::ItemKind;
using detail::PlotState;

// Tested on the mapped point, so it catches NaN and infinite input as well as values too large for
// a float pixel.
bool Finite(const ImVec2& p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

// The curve in pixels, at most four points per pixel column, into s.points.
void ReducedCurve(PlotState& s, const double* xs, const double* ys, int count) {
    // A buffer shared by all curves: its points hold only until the next call.
    std::vector<ImVec2>& out = s.points;
    out.clear();
    bool open = false;
    long column = 0;
    ImVec2 first, low, high, last;
    int low_at = 0, high_at = 0, first_at = 0, last_at = 0;
    // Writes out the finished column. The extremes go in data order, so the line runs through them
    // as the data did, and comparing indices keeps a point from being added twice. Points 10 to 14
    // at y 50, 80, 60, 20, 40 give 10, 11, 13 and 14; a column with one point gives just that one.
    auto flush = [&] {
        out.push_back(first);
        const bool low_first = low_at < high_at;
        const ImVec2& a = low_first ? low : high;
        const ImVec2& b = low_first ? high : low;
        const int a_at = low_first ? low_at : high_at;
        const int b_at = low_first ? high_at : low_at;
        if (a_at != first_at && a_at != last_at) out.push_back(a);
        if (b_at != first_at && b_at != last_at && b_at != a_at) out.push_back(b);
        if (last_at != first_at) out.push_back(last);
    };
    const detail::Mapper map(s);
    for (int i = 0; i < count; ++i) {
        const ImVec2 p = map(xs[i], ys[i]);
        // Must come before the cast below, which is undefined for NaN or infinity. A skipped point
        // leaves no gap: the line joins its neighbours.
        if (!Finite(p)) continue;
        const long c = static_cast<long>(std::floor(p.x));
        // Only consecutive points are merged. If x turns back to an earlier column, that starts a
        // new group.
        if (open && c == column) {
            // Screen y grows downwards: the lowest value is the largest y.
            if (p.y > low.y) low = p, low_at = i;
            if (p.y < high.y) high = p, high_at = i;
            last = p;
            last_at = i;
            continue;
        }
        if (open) flush();
        open = true;
        column = c;
        first = low = high = last = p;
        first_at = low_at = high_at = last_at = i;
    }
    // The loop flushes a column only when the next one begins, so the last is still waiting.
    if (open) flush();
}

// Fills a four-cornered shape as the triangles a-b-c and a-c-d. The corners must follow its
// outline in order.
void AddQuad(ImDrawList* draw, ImVec2 a, ImVec2 b, ImVec2 c, ImVec2 d, ImU32 colour) {
    draw->PrimReserve(6, 4);
    const ImVec2 uv = draw->_Data->TexUvWhitePixel;
    // Read after PrimReserve, which may restart the vertex numbering for a large list, and before
    // the writes below, which advance it.
    const ImDrawIdx base = static_cast<ImDrawIdx>(draw->_VtxCurrentIdx);
    draw->PrimWriteIdx(base);
    draw->PrimWriteIdx(static_cast<ImDrawIdx>(base + 1));
    draw->PrimWriteIdx(static_cast<ImDrawIdx>(base + 2));
    draw->PrimWriteIdx(base);
    draw->PrimWriteIdx(static_cast<ImDrawIdx>(base + 2));
    draw->PrimWriteIdx(static_cast<ImDrawIdx>(base + 3));
    draw->PrimWriteVtx(a, uv, colour);
    draw->PrimWriteVtx(b, uv, colour);
    draw->PrimWriteVtx(c, uv, colour);
    draw->PrimWriteVtx(d, uv, colour);
}

void DrawShaded(PlotState& s, const Item& item) {
    if (item.count < 1) return;
    // The baseline's pixel row; the x passed in does not matter for it.
    const float zero = detail::ToPixels(s, s.x.min, 0.0).y;
    ImDrawList* draw = s.draw;
    // With more points than pixel columns, one quad per column replaces one per segment.
    if (item.count > static_cast<int>(s.area.GetWidth())) {
        // Dense: each pixel column filled from zero to its farthest values.
        float column = -1, top = 0, bottom = 0;
        bool open = false;
        auto flush = [&] {
            AddQuad(draw, ImVec2(column, top), ImVec2(column + 1, top), ImVec2(column + 1, bottom),
                    ImVec2(column, bottom), item.colour);
        };
        const detail::Mapper map(s);
        for (int i = 0; i < item.count; ++i) {
            const ImVec2 p = map(item.a[i], item.b[i]);
            if (!Finite(p)) continue;
            const float c = std::floor(p.x);
            if (open && c == column) {
                top = std::min(top, p.y);
                bottom = std::max(bottom, p.y);
                continue;
            }
            if (open) flush();
            open = true;
            column = c;
            // Starting from the baseline makes the fill reach it even if all values lie on one
            // side. With zero at row 200, points at 150 and 230 fill rows 150 to 230.
            top = std::min(zero, p.y);
            bottom = std::max(zero, p.y);
        }
        if (open) flush();
        return;
    }
    // Sparse: one quad per segment, split where it crosses zero.
    for (int i = 0; i + 1 < item.count; ++i) {
        const ImVec2 p0 = detail::ToPixels(s, item.a[i], item.b[i]);
        const ImVec2 p1 = detail::ToPixels(s, item.a[i + 1], item.b[i + 1]);
        if (!Finite(p0) || !Finite(p1)) continue;
        const float d0 = p0.y - zero, d1 = p1.y - zero;
        // A segment that crosses the baseline would give a quad whose sides intersect, so it
        // becomes two triangles, each a quad with a doubled corner. The signs differ strictly, so
        // d0 - d1 below is not zero.
        if ((d0 < 0 && d1 > 0) || (d0 > 0 && d1 < 0)) {
            // The share of the segment before the crossing: d0 = -30 and d1 = 10 give -30 / -40 =
            // 0.75.
            const float t = d0 / (d0 - d1);
            const ImVec2 cross(p0.x + t * (p1.x - p0.x), zero);
            AddQuad(draw, p0, cross, cross, ImVec2(p0.x, zero), item.colour);
            AddQuad(draw, cross, p1, ImVec2(p1.x, zero), cross, item.colour);
        } else {
            AddQuad(draw, p0, p1, ImVec2(p1.x, zero), ImVec2(p0.x, zero), item.colour);
        }
    }
}

// Widens the axes' data bounds by what the item will cover. Shaded areas and bars take in their
// zero baseline, and a bar its thickness: one at 3 with height 0.8 covers 2.6 to 3.4. Text does
// not count, so a plot of text alone gets the default limits.
void Fit(PlotState& s, const Item& item) {
    switch (item.kind) {
        case ItemKind::kLine:
        case ItemKind::kShaded:
            s.x.Fit(item.a, item.count);
            s.y.Fit(item.b, item.count);
            if (item.kind == ItemKind::kShaded && item.count > 0) s.y.Fit(0);
            break;
        case ItemKind::kBarsH:
            for (int i = 0; i < item.count; ++i) {
                s.x.Fit(item.a[i]);
                s.y.Fit(item.b[i] - item.height / 2);
                s.y.Fit(item.b[i] + item.height / 2);
            }
            if (item.count > 0) s.x.Fit(0);
            break;
        case ItemKind::kText:
            break;
    }
}

// Draws now when the limits are known, else keeps the item for later.
void Submit(PlotState& s, Item&& item) {
    // An item outside an open plot is dropped, as there is no valid area or draw list for it.
    if (!s.open) return;
    if (s.laid_out) {
        DrawItem(s, item);
        return;
    }
    Fit(s, item);
    // Slots left from earlier plots are overwritten first; the vector grows only when a plot keeps
    // more items than any before it.
    if (s.pending_used < s.pending.size()) {
        s.pending[s.pending_used] = std::move(item);
    } else {
        s.pending.push_back(std::move(item));
    }
    ++s.pending_used;
}

}  // namespace

namespace detail {

void DrawItem(PlotState& s, const Item& item) {
    switch (item.kind) {
        case ItemKind::kLine:
            ReducedCurve(s, item.a, item.b, item.count);
            // One point makes no line, so a curve with a single finite point draws nothing.
            if (s.points.size() >= 2)
                s.draw->AddPolyline(s.points.data(), static_cast<int>(s.points.size()), item.colour, 0, item.weight);
            break;
        case ItemKind::kShaded:
            DrawShaded(s, item);
            break;
        case ItemKind::kBarsH:
            for (int i = 0; i < item.count; ++i) {
                const ImVec2 a = ToPixels(s, 0.0, item.b[i] - item.height / 2);
                const ImVec2 b = ToPixels(s, item.a[i], item.b[i] + item.height / 2);
                if (!Finite(a) || !Finite(b)) continue;
                // Screen y runs opposite to plot y, and a negative value puts b left of a, so the
                // corners are sorted for the rectangle.
                s.draw->AddRectFilled(ImVec2(std::min(a.x, b.x), std::min(a.y, b.y)),
                                      ImVec2(std::max(a.x, b.x), std::max(a.y, b.y)), item.colour);
            }
            break;
        case ItemKind::kText: {
            const ImVec2 p = ToPixels(s, item.x, item.y);
            const ImVec2 size = ImGui::CalcTextSize(item.text.c_str());
            const ImU32 colour = item.colour ? item.colour : ImGui::GetColorU32(ImGuiCol_Text);
            s.draw->AddText(ImVec2(p.x + item.offset.x - size.x / 2, p.y + item.offset.y - size.y / 2), colour,
                            item.text.c_str());
            break;
        }
    }
}

}  // namespace detail

void PlotLine(const char* label, const double* xs, const double* ys, int count, ImU32 colour, float weight) {
    PlotState& s = detail::State();
    detail::AddLegend(s, label, colour);
    Item item;
    item.kind = ItemKind::kLine;
    item.a = xs;
    item.b = ys;
    // A missing array counts as no points: nothing is drawn or fitted, though the legend entry
    // above stays.
    item.count = xs && ys ? count : 0;
    item.colour = colour;
    item.weight = weight;
    Submit(s, std::move(item));
}

void PlotShaded(const char* label, const double* xs, const double* ys, int count, ImU32 fill) {
    PlotState& s = detail::State();
    detail::AddLegend(s, label, fill);
    Item item;
    item.kind = ItemKind::kShaded;
    item.a = xs;
    item.b = ys;
    item.count = xs && ys ? count : 0;
    item.colour = fill;
    Submit(s, std::move(item));
}

void PlotBarsH(const char* label, const double* values, const double* positions, int count, double height,
               ImU32 colour) {
    PlotState& s = detail::State();
    detail::AddLegend(s, label, colour);
    Item item;
    item.kind = ItemKind::kBarsH;
    // For bars `a` holds the lengths along x and `b` the positions along y, as Fit and DrawItem
    // expect.
    item.a = values;
    item.b = positions;
    item.count = values && positions ? count : 0;
    item.colour = colour;
    item.height = height;
    Submit(s, std::move(item));
}

void PlotText(const char* text, double x, double y, const ImVec2& pixel_offset, ImU32 colour) {
    Item item;
    item.kind = ItemKind::kText;
    item.x = x;
    item.y = y;
    item.offset = pixel_offset;
    item.colour = colour;
    item.text = text ? text : "";
    Submit(detail::State(), std::move(item));
}

}  // namespace plot
