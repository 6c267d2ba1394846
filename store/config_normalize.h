#pragma once
// Canonical form of the configuration records before they are stored and
// after they are loaded: compact option texts, clamped recalibration limits.
#include "records/app_config.h"

void NormalizeCameraRecord(CameraConfig& camera);
void NormalizeConfigRecord(AppConfig& config);
