/*
 * Draws the radiant popup: trails extended backwards, the density of their crossings and the
 * shower points, from the rows held in MeteorListState. Each open frame applies mouse input to the
 * stored view, lets RadiantDotLayer::Update decide whether crossings must be counted again, then
 * passes the layer a key and a callback that draws one batch at a time. A CrossingCount owns its
 * grid on a worker thread until it reports Done; until then the previous grid, if there is one, is
 * drawn moved and scaled to the current view.
 */
#include "ui/meteor_list/radiant_intersection_view.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "ui/imgui_compat.h"
#include "ui/translation.h"

namespace {

// Pixels with crossings per batch of the layer: a batch's vertices stay a
// few MB.
constexpr size_t kCellsPerBatch = 100000;

// The colour of n crossing dots of alpha 90 laid over one another.
ImU32 DotColour(double n) {
    // Each dot lets 1 - 90/255 of what lies below show through, so n dots let through that share
    // to the power n: one dot gives alpha 90, two give 148 and eight give 247. n may be a
    // fraction, since counts are divided by per_dot.
    const double alpha = 255.0 * (1.0 - std::pow(1.0 - 90.0 / 255.0, n));
    return IM_COL32(255, 130, 80, static_cast<int>(std::lround(std::min(255.0, alpha))));
}

// Sum of the screen positions of the rows sharing one label; dividing by count gives the place
// where the label is drawn.
struct LabelSum {
    float x = 0, y = 0;
    int count = 0;
};

// Must run while the canvas button is still the last ImGui item, because the hover and active
// tests refer to that item. The changes are made on a copy and stored after the clamp, so the
// state does not keep a pan that uncovers the canvas.
void HandleInput(MeteorListState& s, const ImVec2& corner) {
    RadiantView view{s.radiant_zoom, s.radiant_pan_x, s.radiant_pan_y};
    const ImGuiIO& io = ImGui::GetIO();
    const bool hovered = ImGui::IsItemHovered();
    if (hovered && io.MouseWheel != 0)
        ZoomAbout(view, io.MouseWheel, io.MousePos.x - corner.x, io.MousePos.y - corner.y);
    // The active test, unlike the hover test, lets a drag begun on the canvas go on after the
    // mouse has left it.
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f)) {
        view.pan_x += io.MouseDelta.x;
        view.pan_y += io.MouseDelta.y;
    }
    if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) view = RadiantView{};
    ClampRadiantPan(view);
    s.radiant_zoom = view.zoom;
    s.radiant_pan_x = view.pan_x;
    s.radiant_pan_y = view.pan_y;
}

// Rows per batch of trails: a batch's vertices stay a few MB, so the draw
// list's buffers are reused rather than grown for a long list.
constexpr size_t kTrailsPerBatch = 2000;

// The trails of rows [first, first + kTrailsPerBatch).
void DrawTrails(const MeteorListState& s, const RadiantView& view, const ImVec2& corner, size_t first,
                ImDrawList* draw) {
    const size_t last = std::min(s.radiant_tracks.size(), first + kTrailsPerBatch);
    for (size_t i = first; i < last; ++i) {
        const RadiantRow& row = s.radiant_tracks[i];
        RadiantSegment seg;
        if (!RowTrailShown(row, s.show_associated, s.show_sporadic) || !RadiantRowSegment(row, view, seg)) continue;
        const ImVec2 b(corner.x + static_cast<float>(seg.x), corner.y + static_cast<float>(seg.y));
        // The zoomed map's diagonal is about 1146 * zoom, so a ray begun anywhere on the map
        // reaches past its edge.
        const double far = 1800.0 * view.zoom;
        const ImVec2 f(b.x + static_cast<float>(seg.dx * far), b.y + static_cast<float>(seg.dy * far));
        draw->AddLine(b, f, row.showerState == 1 ? IM_COL32(80, 220, 120, 150) : IM_COL32(180, 180, 180, 100), 1.0f);
        draw->AddCircleFilled(b, 2.0f, IM_COL32(255, 215, 80, 200));
    }
}

bool Inside(const CanvasPoint& p) {
    return p.x >= 0 && p.x <= kRadiantCanvasW && p.y >= 0 && p.y <= kRadiantCanvasH;
}

// Draws a circle at the radiant of each associated row that falls on the canvas, and one label per
// shower at the mean of its rows' positions. The associated and sporadic filters are not consulted
// here.
void DrawShowerPoints(const MeteorListState& s, const RadiantView& view, const ImVec2& corner, ImDrawList* draw) {
    std::unordered_map<std::string, LabelSum> labels;
    std::vector<const std::string*> order;  // first appearance, so labels draw in a stable order
    // Circles stacked on one point: a shower's meteors share its radiant, and
    // past three more of them change no pixel by more than a level.
    std::unordered_map<uint64_t, int> stacked;
    for (const RadiantRow& row : s.radiant_tracks) {
        if (row.showerState != 1) continue;
        const CanvasPoint r = ProjectRadiantCanvas(row.showerRadiantRa, row.showerRadiantDec, view);
        if (!Inside(r)) continue;
        const ImVec2 at(corner.x + r.x, corner.y + r.y);
        // The bits of both floats make one 64-bit key, so only circles at exactly the same
        // projected position count as stacked.
        uint32_t x_bits = 0, y_bits = 0;
        std::memcpy(&x_bits, &r.x, sizeof x_bits);
        std::memcpy(&y_bits, &r.y, sizeof y_bits);
        if (++stacked[uint64_t(x_bits) << 32 | y_bits] <= 3)
            draw->AddCircle(at, 4.0f, IM_COL32(255, 80, 80, 220), 0, 1.5f);
        std::string label;
        // The code is preferred, then a number that is not negative; a row with neither keeps its
        // circle but gets no label.
        if (!row.showerCode.empty())
            label = row.showerCode;
        else if (row.showerIauNo >= 0)
            label = std::to_string(row.showerIauNo);
        else
            continue;
        auto [it, added] = labels.try_emplace(label);
        // Pointers to the keys stay valid while the map grows, since rehashing an unordered_map
        // does not move its elements.
        if (added) order.push_back(&it->first);
        it->second.x += at.x;
        it->second.y += at.y;
        it->second.count += 1;
    }
    const float half_font = 0.5f * ImGui::GetFontSize();
    for (const std::string* label : order) {
        const LabelSum& sum = labels[*label];
        // count is at least 1 for a label in `order`. Rows at x = 100 and 110 put the text at 105
        // + 7 = 112.
        draw->AddText(ImVec2(sum.x / sum.count + 7, sum.y / sum.count - half_font), IM_COL32(255, 120, 120, 230),
                      label->c_str());
    }
}

}  // namespace

CrossingCount::CrossingCount(std::shared_ptr<const std::vector<RadiantSegment>> segments, const RadiantView& view)
    : segments_(std::move(segments)) {
    grid_.view = view;
    // Started only after the view is set and the other members are initialised, as the worker uses
    // them at once. The shared segments_ keeps the rays alive even when the layer has moved on to
    // newer ones.
    thread_ = std::thread([this] {
        CountCrossings(*segments_, grid_, &cancel_, &progress_);
        // The release store pairs with the acquire load in Done: whoever reads true there also
        // sees the finished grid.
        done_.store(true, std::memory_order_release);
    });
}

CrossingCount::~CrossingCount() {
    // The flag goes first, so that join waits for about one segment's pairs rather than the whole
    // count. Destroying a thread that is still joinable would end the program.
    cancel_.store(true);
    thread_.join();
}

CrossingGrid CrossingCount::Take() {
    // Call it only after Done, as the worker writes the grid until then, and only once, as the
    // counts are moved out.
    return std::move(grid_);
}

// The order matters: a change of snapshot or filters first drops the old count, so that its result
// cannot be collected as that of the new rays. Then a finished count is taken over, and only then
// is it decided whether another is needed.
void RadiantDotLayer::Update(const MeteorListState& state, const RadiantView& now) {
    if (capture != state.radiant_capture || show_associated != state.show_associated ||
        show_sporadic != state.show_sporadic) {
        counting.reset();
        capture = state.radiant_capture;
        show_associated = state.show_associated;
        show_sporadic = state.show_sporadic;
        segments = std::make_shared<const std::vector<RadiantSegment>>(
            RadiantSegments(state.radiant_tracks, show_associated, show_sporadic));
        shown = CrossingGrid{};
        ++generation;
    }
    auto same = [](const RadiantView& a, const RadiantView& b) {
        return a.zoom == b.zoom && a.pan_x == b.pan_x && a.pan_y == b.pan_y;
    };
    // Taken over even when the view has moved since; DrawDensity shifts it into place while the
    // next count runs.
    if (counting && counting->Done()) {
        shown = counting->Take();
        counting.reset();
        ++generation;
    }
    // A finished grid has counts even without rays, because CountCrossings fills it with zeros, so
    // an empty snapshot is not counted again each frame.
    if (!shown.counts.empty() && same(shown.view, now)) return;
    // The view moved while counting: start again for where it is now.
    if (counting && !same(counting->View(), now)) counting.reset();
    if (!counting) counting = std::make_unique<CrossingCount>(segments, now);
}

namespace {

// Grid rows per batch of the layer.
constexpr int kRowsPerBatch = static_cast<int>(kCellsPerBatch / CrossingGrid::kWidth);
// Rounded up: 100 pixel rows per batch make 6 batches of the 560, the last with 60 rows.
constexpr int kDotBatches = (CrossingGrid::kHeight + kRowsPerBatch - 1) / kRowsPerBatch;

// One square dot per pixel with crossings, its alpha that of all of them
// laid over one another; moved and scaled from the grid's view to `now`.
void DrawDensity(const CrossingGrid& grid, const RadiantView& now, const ImVec2& corner, int batch, ImDrawList& list) {
    if (grid.counts.empty()) return;
    const float scale = now.zoom / grid.view.zoom;
    const int first = batch * kRowsPerBatch;
    const int last = std::min(CrossingGrid::kHeight, first + kRowsPerBatch);
    for (int y = first; y < last; ++y) {
        const uint32_t* row = grid.counts.data() + static_cast<size_t>(y) * CrossingGrid::kWidth;
        const float sy = corner.y + now.pan_y + (y + 0.5f - grid.view.pan_y) * scale;
        for (int x = 0; x < CrossingGrid::kWidth; ++x) {
            if (row[x] == 0) continue;
            // Undoes the grid's pan and zoom and applies the current ones. A pixel centre at
            // 300.5, counted at zoom 1 and pan 0, lands at -300 + 300.5 * 2 = 301 when the view is
            // now zoom 2, pan -300. The square stays 3 pixels wide at any zoom.
            const float sx = corner.x + now.pan_x + (x + 0.5f - grid.view.pan_x) * scale;
            list.AddRectFilled(ImVec2(sx - 1.5f, sy - 1.5f), ImVec2(sx + 1.5f, sy + 1.5f),
                               DotColour(row[x] / grid.per_dot));
        }
    }
}

}  // namespace

void MeteorListState::DrawRadiantView() {
    const char* id = Tr("RadiantIntersection");
    // The request is used up here, so a popup the user has closed does not open again by itself.
    if (radiant_view_request) {
        ImGui::OpenPopup(id);
        radiant_view_request = false;
    }
    if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        // A closed view keeps neither its crossings nor its texture; the
        // frame that closed it has drawn that texture already.
        radiant_dots.reset();
        return;
    }
    // Made anew after each closing, so a reopened popup starts without a grid and counts afresh.
    if (!radiant_dots) radiant_dots = std::make_unique<RadiantDotLayer>();

    ImGui::Checkbox(Tr("Show associated"), &show_associated);
    ImGui::SameLine();
    ImGui::Checkbox(Tr("Show sporadic"), &show_sporadic);
    ImGui::SameLine();
    ImGui::Checkbox(Tr("Show shower points"), &show_shower_points);

    RadiantDotLayer& dots = *radiant_dots;
    if (dots.counted != radiant_capture) {
        dots.counted = radiant_capture;
        dots.rows = static_cast<int>(radiant_tracks.size());
        dots.associated = dots.sporadic = 0;
        for (const RadiantRow& row : radiant_tracks) {
            // Rows whose showerState is neither 0 nor 1 count only towards the total, so the two
            // figures may add up to less.
            dots.associated += row.showerState == 1;
            dots.sporadic += row.showerState == 0;
        }
    }
    ImGui::Text(Tr("Meteors: %d (associated: %d, sporadic: %d)"), dots.rows, dots.associated, dots.sporadic);
    ImGui::SameLine();
    ImGui::TextDisabled("| %s", Tr("Wheel: zoom, drag: pan, double-click: reset"));
    if (dots.Counting()) {
        // Crossings are still being counted; the canvas shows the last count meanwhile.
        ImGui::SameLine();
        ImGui::ProgressBar(dots.counting->Progress(), ImVec2(8.0f * ImGui::GetFontSize(), 0.0f));
    }

    // Reserves the canvas area and takes the mouse there, so a drag pans the map instead of moving
    // the popup.
    ImGui::InvisibleButton("##radiant_canvas", ImVec2(kRadiantCanvasW, kRadiantCanvasH));
    const ImVec2 corner = ImGui::GetItemRectMin();
    const ImVec2 far_corner(corner.x + kRadiantCanvasW, corner.y + kRadiantCanvasH);
    // Comes before `view` is read, so this frame already draws the new zoom and pan.
    HandleInput(*this, corner);
    const RadiantView view{radiant_zoom, radiant_pan_x, radiant_pan_y};

    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PushClipRect(corner, far_corner, true);
    // Must come before the key is built, because it may raise `generation`.
    dots.Update(*this, view);
    // Batches: background and trails a slice of rows at a time, the crossing
    // density a band of pixel rows at a time, the shower points.
    const uint64_t key = LayerKey({static_cast<double>(radiant_capture), static_cast<double>(dots.generation),
                                   static_cast<double>(show_associated), static_cast<double>(show_sporadic),
                                   static_cast<double>(show_shower_points), view.zoom, view.pan_x, view.pan_y});
    // Rounded up: 4500 rows make 3 trail batches, so batches 0 to 2 are trails, 3 to 8 density and
    // 9 the shower points. Without rows, batch 0 paints the background and the first density band.
    const int trail_batches = static_cast<int>((radiant_tracks.size() + kTrailsPerBatch - 1) / kTrailsPerBatch);
    dots.layer.Draw(draw, key, corner, far_corner, [&](ImDrawList& list, int batch) {
        if (batch == 0) list.AddRectFilled(corner, far_corner, IM_COL32(8, 12, 24, 255));
        if (batch < trail_batches) {
            DrawTrails(*this, view, corner, static_cast<size_t>(batch) * kTrailsPerBatch, &list);
        } else if (batch < trail_batches + kDotBatches) {
            DrawDensity(dots.shown, view, corner, batch - trail_batches, list);
        } else if (show_shower_points) {
            DrawShowerPoints(*this, view, corner, &list);
        }
        // False marks the last batch, that of the shower points, which is reached even when they
        // are switched off.
        return batch < trail_batches + kDotBatches;
    });
    draw->PopClipRect();
    draw->AddRect(corner, far_corner, IM_COL32(100, 120, 160, 255), 0.0f, 0, 1.0f);

    bool close = ImGui::Button(Tr("Close")) || imgui_compat::IsGlfwKeyPressed(GLFW_KEY_ESCAPE, true);
    if (close) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    // The button stands first in the condition so that it is still drawn in the frame that closes
    // the popup. Closing resets the view too, so the next opening starts with the whole map.
    if (ImGui::Button(Tr("Reset View")) || close) {
        radiant_zoom = 1.0f;
        radiant_pan_x = 0.0f;
        radiant_pan_y = 0.0f;
    }
    ImGui::EndPopup();
}
