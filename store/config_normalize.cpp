#include "store/config_normalize.h"

#include "records/options_text.h"

void NormalizeCameraRecord(CameraConfig& camera) {
    camera.camera_plugin_options = CanonicalizeOptionsText(camera.camera_plugin_options);
    camera.detector_options = CanonicalizeOptionsText(camera.detector_options);
    camera.video_exporter_options = CanonicalizeOptionsText(camera.video_exporter_options);
    camera.auto_recalibration = NormalizeRecalibrationConfig(camera.auto_recalibration);
}

void NormalizeConfigRecord(AppConfig& config) {
    config.classifier_options = CanonicalizeOptionsText(config.classifier_options);
    config.video_reader_options = CanonicalizeOptionsText(config.video_reader_options);
    config.skyfit_solver_options = CanonicalizeOptionsText(config.skyfit_solver_options);
    for (CameraConfig& camera : config.cameras) NormalizeCameraRecord(camera);
}
