/*
 * Draws the rows for the detector, image and tracking parameters of a camera record. Number and
 * checkbox rows let ImGui write straight into the record, and the limits are then applied to some
 * of the fields in the same frame. Path rows work differently: the text being typed lives in a
 * shared buffer and reaches the record only when the field is left. The detector's own options
 * come from its plug-in entry, looked up anew each frame.
 */
#include "ui/camera_editor/detector_tabs.h"

#include <imgui.h>

#include <cstring>

#include "app/services.h"
#include "records/camera_ranges.h"
#include "ui/camera_editor/field_rows.h"
#include "ui/camera_editor/plugin_option_editor.h"
#include "ui/camera_editor/text_buffer.h"
#include "ui/camera_editor/type_pickers.h"

namespace {

// A step of 0 makes ImGui leave out the plus and minus buttons, so the value can only be typed.
void IntRow(const char* label, const char* id, int* field, int helpLanguage) {
    BeginFieldRow(label, helpLanguage);
    ImGui::InputInt(id, field, 0, 0);
}

void FloatRow(const char* label, const char* id, float* field, int helpLanguage, float step = 0.0f,
              float fastStep = 0.0f, const char* format = "%.3f") {
    BeginFieldRow(label, helpLanguage);
    ImGui::InputFloat(id, field, step, fastStep, format);
}

void CheckRow(const char* label, const char* id, bool* field, int helpLanguage) {
    BeginFieldRow(label, helpLanguage);
    ImGui::Checkbox(id, field);
}

// The text follows the record while nobody edits it, so an emptied path
// stays empty and a path typed for one record never reaches another.
void PathRow(const char* label, const char* id, PathRowBuffer& shared, std::string& field, int helpLanguage) {
    BeginFieldRow(label, helpLanguage);
    // The id is hashed with the current ID stack, which DrawCameraConfigEditor seeds with the
    // record's address, so the same row of two records has two owners.
    const ImGuiID inputId = ImGui::GetID(id);
    const bool owned = shared.owner == inputId;
    char scratch[sizeof shared.text];
    char* text = owned ? shared.text : scratch;
    if (!owned) CopyToTextBuffer(scratch, sizeof scratch, field);
    ImGui::InputText(id, text, sizeof shared.text);
    // In the frame the field becomes active the text moves from the scratch copy to the shared
    // buffer, which keeps it from frame to frame. Both arrays have the same size, as the memcpy
    // needs.
    if (ImGui::IsItemActive() && !owned) {
        std::memcpy(shared.text, scratch, sizeof scratch);
        shared.owner = inputId;
    } else if (!ImGui::IsItemActive() && owned) {
        shared.owner = 0;
    }
    // `text` still points at the shared buffer in the frame the field is left, even though the
    // owner was just cleared. From the next frame on, the row is filled from the record again.
    if (ImGui::IsItemDeactivatedAfterEdit()) field = text;
}

// Null when there is no plug-in registry; DrawDetectionTab then draws no options row.
const DetectorRegistry* Detectors() {
    return Plugins ? &Plugins->detector : nullptr;
}

}  // namespace

void ApplyDetectionLimits(CameraConfig& c) {
    using namespace camera_limits;
    c.objectsLimit = ClampToLimit(c.objectsLimit, kEditorObjectsLimit);
    c.motionChainLimit = ClampToLimit(c.motionChainLimit, kEditorMotionChainLimit);
    c.motionChainHeadingTol = static_cast<float>(ClampToLimit(c.motionChainHeadingTol, kEditorMotionChainHeadingTol));
}

void ApplyTrackingLimits(CameraConfig& c) {
    using namespace camera_limits;
    c.hitAccumIncrement = ClampToLimit(c.hitAccumIncrement, kEditorHitAccumIncrement);
    c.hitAccumDecay = ClampToLimit(c.hitAccumDecay, kEditorHitAccumDecay);
    c.hitAccumDecayInterval = ClampToLimit(c.hitAccumDecayInterval, kEditorHitAccumDecayInterval);
    c.hitSuppressThreshold = ClampToLimit(c.hitSuppressThreshold, kEditorHitSuppressThreshold);
}

void DrawDetectionTab(CameraConfig& c, int lang) {
    BeginFieldRow("Detector", lang);
    DrawDetectorTypeCombo(c, Detectors());
    const DetectorRegistry* detectors = Detectors();
    // Looked up after the combo, which can change the type, so the options shown belong to the
    // detector chosen in this frame.
    const DetectorPluginEntry* entry = detectors ? FindPluginEntry(*detectors, c.detector_type) : nullptr;
    if (entry && !entry->info.options.empty()) {
        BeginFieldRow("Detector Options", lang);
        ImGui::BeginGroup();
        EditPluginOptions("detector-options", entry->info.options, &c.detector_options);
        ImGui::EndGroup();
    }
    IntRow("MaxDetSize", "##c_mds", &c.maxDetSize, lang);
    IntRow("brightThreshold", "##c_bth", &c.brightThreshold, lang);
    IntRow("regionWidthThresh", "##c_rwt", &c.regionWidthThresh, lang);
    IntRow("ObjectsLimit", "##c_ol", &c.objectsLimit, lang);
    IntRow("motionChainLimit", "##c_mcl", &c.motionChainLimit, lang);
    FloatRow("motionChainHeadingTol", "##c_mcht", &c.motionChainHeadingTol, lang);
    // Applies to the rows above it in every frame, even while a number is being typed, so a value
    // outside its limits does not outlast the frame. The float rows below are not limited here.
    ApplyDetectionLimits(c);
    FloatRow("speedLimit", "##c_sl", &c.speedLimit, lang);
    FloatRow("minLength", "##c_ml", &c.minLength, lang);
    FloatRow("timeLimit", "##c_tl", &c.timeLimit, lang);
    FloatRow("linkAngleThresh", "##c_lat", &c.linkAngleThresh, lang);
}

void DrawImageTab(CameraConfig& c, CameraEditorShared& shared, int lang) {
    CheckRow("SingleThd", "##c_st", &c.singleThd, lang);
    IntRow("Denoise", "##c_dn", &c.denoise, lang);
    IntRow("accumFrames", "##c_af", &c.accumFrames, lang);
    FloatRow("adaptiveThreshK", "##c_atk", &c.adaptiveThreshK, lang);
    FloatRow("maxDeviationRatio", "##c_mdr", &c.maxDeviationRatio, lang);
    CheckRow("accumBeforeBinarize", "##c_abb", &c.accumBeforeBinarize, lang);
    CheckRow("daytimeDetect", "##c_dtd", &c.daytimeDetect, lang);
    FloatRow("timeDelay", "##c_td", &c.timeDelay, lang);
    FloatRow("downscale", "##c_ds", &c.downscale, lang);
    FloatRow("bufferTime", "##c_bt", &c.bufferTime, lang);
    PathRow("dark", "##c_dark", shared.dark, c.dark, lang);
    PathRow("flat", "##c_flat", shared.flat, c.flat, lang);
}

void DrawTrackingTab(CameraConfig& c, int lang) {
    CheckRow("strictConnectivity", "##c_sc", &c.strictConnectivity, lang);
    FloatRow("minAspectRatio", "##c_mar", &c.minAspectRatio, lang);
    // Non-zero steps bring the buttons back: a click changes the value by 0.1, and with Ctrl held
    // by 0.5.
    FloatRow("bboxDominance", "##c_bd", &c.bboxDominance, lang, 0.1f, 0.5f, "%.2f");
    FloatRow("bboxMinRatio", "##c_bmr", &c.bboxMinRatio, lang, 0.05f, 0.1f, "%.2f");
    FloatRow("monotonicMaxBacktrack", "##c_mmb", &c.monotonicMaxBacktrack, lang, 0.05f, 0.1f, "%.2f");
    FloatRow("speedCVMax", "##c_scv", &c.speedCVMax, lang, 0.1f, 0.5f, "%.2f");
    FloatRow("persistenceAngleTol", "##c_pat", &c.persistenceAngleTol, lang, 1.0f, 5.0f, "%.1f");
    IntRow("hitAccumIncrement", "##c_hai", &c.hitAccumIncrement, lang);
    IntRow("hitAccumDecay", "##c_had", &c.hitAccumDecay, lang);
    IntRow("hitAccumDecayInterval", "##c_hadi", &c.hitAccumDecayInterval, lang);
    IntRow("hitSuppressThreshold", "##c_hst", &c.hitSuppressThreshold, lang);
    // Stands after the last of the four hit rows, so each of them is limited in the frame it is
    // edited.
    ApplyTrackingLimits(c);
}
