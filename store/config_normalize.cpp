#include "store/config_normalize.h"

#include "store/options_text.h"

void NormalizeCameraRecord(CameraConfig& camera)
{
    camera.camera_plugin_options = StoreCanonicalOptions(camera.camera_plugin_options);
    camera.detector_options = StoreCanonicalOptions(camera.detector_options);
    camera.video_exporter_options = StoreCanonicalOptions(camera.video_exporter_options);
    camera.auto_recalibration = NormalizeRecalibrationConfig(camera.auto_recalibration);
}

void NormalizeConfigRecord(AppConfig& config)
{
    config.classifier_options = StoreCanonicalOptions(config.classifier_options);
    config.video_reader_options = StoreCanonicalOptions(config.video_reader_options);
    config.skyfit_solver_options = StoreCanonicalOptions(config.skyfit_solver_options);
    for (CameraConfig& camera : config.cameras)
        NormalizeCameraRecord(camera);
}
