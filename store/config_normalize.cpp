#include "store/config_normalize.h"

#include "records/options_text.h"

namespace {

// A camera's options text that is not an options object stays as it is:
// stored as "{}" it would lose what the user wrote and could repair. Those
// who use it take its canonical form ("{}" for such a text).
std::string CanonicalOrAsWritten(const std::string& text) {
    return OptionsTextProblem(text).empty() ? CanonicalizeOptionsText(text) : text;
}

}  // namespace

void NormalizeCameraRecord(CameraConfig& camera) {
    camera.camera_plugin_options = CanonicalOrAsWritten(camera.camera_plugin_options);
    camera.detector_options = CanonicalOrAsWritten(camera.detector_options);
    camera.video_exporter_options = CanonicalOrAsWritten(camera.video_exporter_options);
    camera.auto_recalibration = NormalizeRecalibrationConfig(camera.auto_recalibration);
}

void NormalizeConfigRecord(AppConfig& config) {
    config.classifier_options = CanonicalizeOptionsText(config.classifier_options);
    config.video_reader_options = CanonicalizeOptionsText(config.video_reader_options);
    config.skyfit_solver_options = CanonicalizeOptionsText(config.skyfit_solver_options);
    for (CameraConfig& camera : config.cameras) NormalizeCameraRecord(camera);
}
