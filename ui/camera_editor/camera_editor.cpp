/*
 * Draws the tabbed editor of one camera record. Each frame it first consumes a pending reset, then
 * picks one of two tab tables, and the open tab's id selects the function that draws its rows into
 * a two-column table. The rows edit the record directly or through the caller's text buffers,
 * while path texts and the mask maker live in one state shared by all editors. Work that depends
 * on finished rows, such as normalising the recalibration settings, follows after the table is
 * closed.
 */
#include "ui/camera_editor/camera_editor.h"

#include <imgui.h>

#include "app/camera_folders.h"
#include "records/event_recalibration_config.h"
#include "ui/camera_editor/detector_tabs.h"
#include "ui/camera_editor/editor_state.h"
#include "ui/camera_editor/editor_tabs.h"
#include "ui/camera_editor/field_rows.h"
#include "ui/translation.h"

std::atomic<bool> CameraEditorReset{false};

namespace {

struct CameraEditorTab {
    // Selects the rows in DrawTabRows, independent of the position in the table: Detection is 1 in
    // both layouts although it stands at index 0 in the file detection one.
    int id;
    const char* label;  // English, the translation key
    bool first;
};

constexpr CameraEditorTab kFullTabs[] = {
    {0, "Camera", true},  {1, "Detection", false},   {2, "Image", false},         {3, "Tracking", false},
    {4, "Output", false}, {5, "Calibration", false}, {6, "Recalibration", false},
};

constexpr CameraEditorTab kFileDetectionTabs[] = {
    {1, "Detection", true},
    {2, "Image", false},
    {3, "Tracking", false},
    {4, "Output", false},
};

void ConsumeReset(CameraEditorShared& shared) {
    // The exchange reads and clears the flag in one step, so one request resets the state once and
    // a request stored later waits for the next frame.
    if (!CameraEditorReset.exchange(false)) return;
    shared.dark = PathRowBuffer{};
    shared.flat = PathRowBuffer{};
    shared.maskMaker.statusText.clear();
}

void DrawTabRows(int tab, CameraConfig& record, const EditorBuffers& buffers, CameraEditorShared& shared,
                 bool fileDetectionLayout, bool* recalibrationChanged, int lang) {
    switch (tab) {
        case 0:
            return DrawCameraTab(record, buffers, shared, lang);
        case 1:
            return DrawDetectionTab(record, lang);
        case 2:
            return DrawImageTab(record, shared, lang);
        case 3:
            return DrawTrackingTab(record, lang);
        case 4:
            return DrawOutputTab(record, buffers, shared, fileDetectionLayout, lang);
        case 5:
            return DrawCalibrationTab(record, lang);
        case 6:
            return DrawRecalibrationTab(record, recalibrationChanged, lang);
        default:
            return;
    }
}

void DrawTabContent(const CameraEditorTab& tab, CameraConfig& record, const EditorBuffers& buffers,
                    CameraEditorShared& shared, bool fileDetectionLayout, float contentHeight, int lang) {
    const float height = contentHeight > 0.0f ? contentHeight : 16.0f * ImGui::GetFontSize();
    // Scrolls: a tab's rows can be taller than the region at a large font
    // scale or on a small screen, and every row must stay reachable.
    const bool visible = ImGui::BeginChild("##cfg_content", ImVec2(ImGui::GetContentRegionAvail().x, height), false,
                                           ImGuiWindowFlags_NavFlattened);
    if (visible) {
        bool recalibrationChanged = false;
        if (ImGui::BeginTable("##cam_cfg", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
            ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
            ImGui::TableSetupColumn("widget", ImGuiTableColumnFlags_WidthStretch);
            DrawTabRows(tab.id, record, buffers, shared, fileDetectionLayout, &recalibrationChanged, lang);
            ImGui::EndTable();
        }
        // Limits apply once the operator leaves a field, never while typing.
        if (recalibrationChanged) record.auto_recalibration = NormalizeRecalibrationConfig(record.auto_recalibration);
        // Drawn after the rows, so the folder already reflects an edit made in this frame.
        if (tab.id == 4 && !fileDetectionLayout)
            ImGui::TextDisabled(Tr("Resolved Output: %s"), DefaultCameraOutputDir(record).c_str());
    }
    // ImGui wants EndChild even when BeginChild returned false, unlike EndTable, which belongs
    // only to a table that did begin.
    ImGui::EndChild();
}

}  // namespace

void DrawCameraConfigEditor(CameraConfig& record, char* nameBuffer, char* deviceBuffer, char* maskBuffer,
                            bool fileDetectionLayout, float contentHeight, bool* nonFirstTabShown) {
    // Two editors on two records never share widget state.
    ImGui::PushID(&record);
    CameraEditorShared& shared = SharedCameraEditorState();
    // Must come before any row is drawn, or a path typed for the previous record could show up in
    // this one.
    ConsumeReset(shared);
    const int lang = CameraHelpLanguage();
    const EditorBuffers buffers{nameBuffer, deviceBuffer, maskBuffer};
    if (ImGui::BeginTabBar("##cfg_tabs")) {
        const CameraEditorTab* tabs = fileDetectionLayout ? kFileDetectionTabs : kFullTabs;
        const size_t count = fileDetectionLayout ? std::size(kFileDetectionTabs) : std::size(kFullTabs);
        for (size_t i = 0; i < count; ++i) {
            if (!ImGui::BeginTabItem(Tr(tabs[i].label))) continue;
            // Written only for the open tab; in a frame without one the caller's value stays as it
            // was.
            if (nonFirstTabShown) *nonFirstTabShown = !tabs[i].first;
            DrawTabContent(tabs[i], record, buffers, shared, fileDetectionLayout, contentHeight, lang);
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    // Kept outside the tab bar, so the popup does not depend on which tab is open.
    DrawMaskMakerPopup(shared.maskMaker, record, maskBuffer);
    ImGui::PopID();
}
