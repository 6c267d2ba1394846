#include "ui/meteor_list/radiant_intersection_view.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>

#include "ui/imgui_compat.h"
#include "ui/translation.h"

namespace {

constexpr ImU32 kDotColour = IM_COL32(255, 130, 80, 90);
// Dots per batch of the layer: a batch's vertices stay a few tens of MB.
constexpr size_t kDotsPerBatch = 100000;

struct LabelSum {
    float x = 0, y = 0;
    int count = 0;
};

void HandleInput(MeteorListState& s, const ImVec2& corner) {
    RadiantView view{s.radiant_zoom, s.radiant_pan_x, s.radiant_pan_y};
    const ImGuiIO& io = ImGui::GetIO();
    const bool hovered = ImGui::IsItemHovered();
    if (hovered && io.MouseWheel != 0)
        ZoomAbout(view, io.MouseWheel, io.MousePos.x - corner.x, io.MousePos.y - corner.y);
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

void DrawTrails(const MeteorListState& s, const RadiantView& view, const ImVec2& corner, ImDrawList* draw) {
    for (const RadiantRow& row : s.radiant_tracks) {
        RadiantSegment seg;
        if (!RowTrailShown(row, s.show_associated, s.show_sporadic) || !RadiantRowSegment(row, view, seg)) continue;
        const ImVec2 b(corner.x + static_cast<float>(seg.x), corner.y + static_cast<float>(seg.y));
        const double far = 1800.0 * view.zoom;
        const ImVec2 f(b.x + static_cast<float>(seg.dx * far), b.y + static_cast<float>(seg.dy * far));
        draw->AddLine(b, f, row.showerState == 1 ? IM_COL32(80, 220, 120, 150) : IM_COL32(180, 180, 180, 100), 1.0f);
        draw->AddCircleFilled(b, 2.0f, IM_COL32(255, 215, 80, 200));
    }
}

bool Inside(const CanvasPoint& p) {
    return p.x >= 0 && p.x <= kRadiantCanvasW && p.y >= 0 && p.y <= kRadiantCanvasH;
}

void DrawShowerPoints(const MeteorListState& s, const RadiantView& view, const ImVec2& corner, ImDrawList* draw) {
    std::unordered_map<std::string, LabelSum> labels;
    std::vector<const std::string*> order;  // first appearance, so labels draw in a stable order
    for (const RadiantRow& row : s.radiant_tracks) {
        if (row.showerState != 1) continue;
        const CanvasPoint r = ProjectRadiantCanvas(row.showerRadiantRa, row.showerRadiantDec, view);
        if (!Inside(r)) continue;
        const ImVec2 at(corner.x + r.x, corner.y + r.y);
        draw->AddCircle(at, 4.0f, IM_COL32(255, 80, 80, 220), 0, 1.5f);
        std::string label;
        if (!row.showerCode.empty())
            label = row.showerCode;
        else if (row.showerIauNo >= 0)
            label = std::to_string(row.showerIauNo);
        else
            continue;
        auto [it, added] = labels.try_emplace(label);
        if (added) order.push_back(&it->first);
        it->second.x += at.x;
        it->second.y += at.y;
        it->second.count += 1;
    }
    const float half_font = 0.5f * ImGui::GetFontSize();
    for (const std::string* label : order) {
        const LabelSum& sum = labels[*label];
        draw->AddText(ImVec2(sum.x / sum.count + 7, sum.y / sum.count - half_font), IM_COL32(255, 120, 120, 230),
                      label->c_str());
    }
}

}  // namespace

void RadiantDotLayer::Update(const MeteorListState& state, const RadiantView& now) {
    if (capture != state.radiant_capture || show_associated != state.show_associated ||
        show_sporadic != state.show_sporadic) {
        capture = state.radiant_capture;
        show_associated = state.show_associated;
        show_sporadic = state.show_sporadic;
        crossings = RadiantCrossings(state.radiant_tracks, show_associated, show_sporadic);
        mapped = false;
    }
    if (mapped && view.zoom == now.zoom && view.pan_x == now.pan_x && view.pan_y == now.pan_y) return;
    view = now;
    MapCrossings(crossings, view, shown);
    mapped = true;
}

uint64_t RadiantDotLayer::Key() const {
    return LayerKey({static_cast<double>(capture), static_cast<double>(show_associated),
                     static_cast<double>(show_sporadic), view.zoom, view.pan_x, view.pan_y});
}

void MeteorListState::DrawRadiantView() {
    const char* id = Tr("RadiantIntersection");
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
            dots.associated += row.showerState == 1;
            dots.sporadic += row.showerState == 0;
        }
    }
    ImGui::Text(Tr("Meteors: %d (associated: %d, sporadic: %d)"), dots.rows, dots.associated, dots.sporadic);
    ImGui::SameLine();
    ImGui::TextDisabled("| %s", Tr("Wheel: zoom, drag: pan, double-click: reset"));

    ImGui::InvisibleButton("##radiant_canvas", ImVec2(kRadiantCanvasW, kRadiantCanvasH));
    const ImVec2 corner = ImGui::GetItemRectMin();
    const ImVec2 far_corner(corner.x + kRadiantCanvasW, corner.y + kRadiantCanvasH);
    HandleInput(*this, corner);
    const RadiantView view{radiant_zoom, radiant_pan_x, radiant_pan_y};

    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PushClipRect(corner, far_corner, true);
    dots.Update(*this, view);
    // Batches: background and trails, the dots a slice at a time, the shower points.
    const int dot_batches = static_cast<int>((dots.shown.size() + kDotsPerBatch - 1) / kDotsPerBatch);
    const uint64_t key = LayerKey({static_cast<double>(dots.Key()), static_cast<double>(show_shower_points)});
    dots.layer.Draw(draw, key, corner, far_corner, [&](ImDrawList& list, int batch) {
        if (batch == 0) {
            list.AddRectFilled(corner, far_corner, IM_COL32(8, 12, 24, 255));
            DrawTrails(*this, view, corner, &list);
        } else if (batch <= dot_batches) {
            const size_t begin = static_cast<size_t>(batch - 1) * kDotsPerBatch;
            const size_t end = std::min(dots.shown.size(), begin + kDotsPerBatch);
            for (size_t i = begin; i < end; ++i)
                list.AddCircleFilled(ImVec2(corner.x + dots.shown[i].x, corner.y + dots.shown[i].y), 1.5f, kDotColour);
        } else if (show_shower_points) {
            DrawShowerPoints(*this, view, corner, &list);
        }
        return batch <= dot_batches;
    });
    draw->PopClipRect();
    draw->AddRect(corner, far_corner, IM_COL32(100, 120, 160, 255), 0.0f, 0, 1.0f);

    bool close = ImGui::Button(Tr("Close")) || imgui_compat::IsGlfwKeyPressed(GLFW_KEY_ESCAPE, true);
    if (close) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    if (ImGui::Button(Tr("Reset View")) || close) {
        radiant_zoom = 1.0f;
        radiant_pan_x = 0.0f;
        radiant_pan_y = 0.0f;
    }
    ImGui::EndPopup();
}
