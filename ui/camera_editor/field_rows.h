#pragma once
// The rows of the camera editor's two-column table: label with its help
// tooltip, and the widgets that carry their own limits.
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "records/camera_config.h"

// One control of a camera plug-in's control description.
struct CameraControlInfo {
    bool present = false;
    bool supported = false;
    double min = 0.0;
    double max = 0.0;
    double step = 1.0;  // never 0 or negative
    double defaultValue = 0.0;
    bool autoSupported = false;
    bool manualSupported = true;
};

// 1 when the interface is Chinese, else 0.
int CameraHelpLanguage();

// Starts a table row: the translated label with its help (looked up under
// the untranslated label) in column 0, then column 1 with a value width of
// 10 font sizes.
void BeginFieldRow(const char* label, int helpLanguage);

void ShowHelpTooltip(std::string_view text);

void DrawGainRow(CameraConfig& config, const CameraControlInfo& gain, int helpLanguage);
void DrawFovRow(CameraConfig& config, int helpLanguage);

// The control `name` of a description; defaults when absent or not an
// object. Members of the wrong JSON kind throw nlohmann::json::type_error.
CameraControlInfo ParseCameraControl(const nlohmann::json& description, const char* name);

// Set `*changed` when the field is left after an edit.
void EditRecalibrationInt(bool* changed, const char* id, int* field);
void EditRecalibrationDouble(bool* changed, const char* id, double* field);
