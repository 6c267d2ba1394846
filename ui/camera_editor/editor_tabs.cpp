#include "ui/camera_editor/editor_tabs.h"

#include <imgui.h>

#include "app/one_shot_capture.h"
#include "app/services.h"
#include "records/camera_ranges.h"
#include "ui/camera_editor/camera_editor.h"
#include "ui/camera_editor/device_discovery.h"
#include "ui/camera_editor/field_rows.h"
#include "ui/camera_editor/plugin_option_editor.h"
#include "ui/camera_editor/type_pickers.h"

namespace {

const CameraRegistry* Cameras() {
    return Plugins ? &Plugins->camera : nullptr;
}

const VideoExporterRegistry* Exporters() {
    return Plugins ? &Plugins->video_exporter : nullptr;
}

void OptionsRow(const char* label, const char* editorId, const std::vector<PluginOptionSpec>& specs, std::string* text,
                int lang) {
    if (specs.empty()) return;
    BeginFieldRow(label, lang);
    ImGui::BeginGroup();
    EditPluginOptions(editorId, specs, text);
    ImGui::EndGroup();
}

void MaskAndColorRows(CameraConfig& config, const EditorBuffers& buffers, CameraEditorShared& shared,
                      bool fileDetectionLayout, int lang) {
    BeginFieldRow("Mask", lang);
    DrawMaskMaker(shared.maskMaker, buffers.mask, config, fileDetectionLayout);
    BeginFieldRow("Color", lang);
    ImGui::Checkbox("##color", &config.color);
}

void ClampedDouble(const char* id, double* value, const FloorLimit& limit) {
    if (ImGui::InputDouble(id, value, 0.0, 0.0, "%.2f")) *value = ClampToLimit(*value, limit);
}

}  // namespace

void DrawCameraTab(CameraConfig& config, const EditorBuffers& buffers, CameraEditorShared& shared, int lang) {
    BeginFieldRow("Name", lang);
    ImGui::InputText("##c_name", buffers.name, kCameraNameBufferSize);
    if (ImGui::IsItemDeactivatedAfterEdit()) config.name = buffers.name;

    BeginFieldRow("Type", lang);
    DrawCameraTypeCombo(config, Cameras(), [&](CameraConfig& c) {
        ResetCameraDevice(c);
        buffers.device[0] = '\0';
    });
    const CameraPluginEntry* entry = Cameras() ? FindPluginEntry(*Cameras(), config.type) : nullptr;
    if (entry) OptionsRow("Camera Options", "camera-options", entry->info.options, &config.camera_plugin_options, lang);

    DrawCaptureRows(shared.discovery, entry, config, buffers.device, lang);
    MaskAndColorRows(config, buffers, shared, false, lang);
}

void DrawOutputTab(CameraConfig& config, const EditorBuffers& buffers, CameraEditorShared& shared,
                   bool fileDetectionLayout, int lang) {
    if (fileDetectionLayout) return MaskAndColorRows(config, buffers, shared, true, lang);
    BeginFieldRow("Video Exporter", lang);
    DrawExporterTypeCombo(config, Exporters());
    if (const VideoExporterPluginEntry* exporter = ResolveVideoExporterEntry(Exporters(), config.video_exporter_type))
        OptionsRow("Video Exporter Options", "exporter-options", exporter->info.options, &config.video_exporter_options,
                   lang);
}

void DrawCalibrationTab(CameraConfig& config, int lang) {
    DrawFovRow(config, lang);
    BeginFieldRow("Azimuth", lang);
    ClampedDouble("##c_az", &config.azimuthDeg, camera_limits::kEditorAzimuthDeg);
    BeginFieldRow("Elevation", lang);
    ClampedDouble("##c_el", &config.elevationDeg, camera_limits::kEditorElevationDeg);
}

void DrawRecalibrationTab(CameraConfig& config, bool* changed, int lang) {
    EventRecalibrationConfig& r = config.auto_recalibration;
    BeginFieldRow("Automatic Recalibration", lang);
    ImGui::Checkbox("##c_arc_enabled", &r.enabled);
    BeginFieldRow("Min stars", lang);
    EditRecalibrationInt(changed, "##c_arc_min_stars", &r.min_stars);
    BeginFieldRow("Min inliers", lang);
    EditRecalibrationInt(changed, "##c_arc_min_inliers", &r.min_inliers);
    BeginFieldRow("Min inlier ratio", lang);
    EditRecalibrationDouble(changed, "##c_arc_min_inlier_ratio", &r.min_inlier_ratio);
    BeginFieldRow("Min grid cells", lang);
    EditRecalibrationInt(changed, "##c_arc_min_grid_cells", &r.min_grid_cells);
    BeginFieldRow("Initial radius (px)", lang);
    EditRecalibrationDouble(changed, "##c_arc_initial_radius", &r.initial_radius_px);
    BeginFieldRow("Final radius (px)", lang);
    EditRecalibrationDouble(changed, "##c_arc_final_radius", &r.final_radius_px);
    BeginFieldRow("Min improvement", lang);
    EditRecalibrationDouble(changed, "##c_arc_min_improvement", &r.min_improvement);
    BeginFieldRow("Max center shift (px)", lang);
    EditRecalibrationDouble(changed, "##c_arc_max_center_shift", &r.max_center_shift_px);
    BeginFieldRow("Max edge shift (px)", lang);
    EditRecalibrationDouble(changed, "##c_arc_max_edge_shift", &r.max_edge_shift_px);
    BeginFieldRow("Max masked fraction", lang);
    EditRecalibrationDouble(changed, "##c_arc_max_masked_fraction", &r.max_masked_fraction);
    BeginFieldRow("Min candidates", lang);
    EditRecalibrationInt(changed, "##c_arc_min_candidates", &r.min_candidates);
    BeginFieldRow("Min span (minutes)", lang);
    EditRecalibrationInt(changed, "##c_arc_min_span", &r.min_span_minutes);
    BeginFieldRow("Cluster radius (px)", lang);
    EditRecalibrationDouble(changed, "##c_arc_cluster_radius", &r.cluster_radius_px);
    BeginFieldRow("Cluster majority", lang);
    EditRecalibrationDouble(changed, "##c_arc_cluster_majority", &r.cluster_majority);
    BeginFieldRow("Queue capacity", lang);
    EditRecalibrationInt(changed, "##c_arc_queue_capacity", &r.queue_capacity);
}
