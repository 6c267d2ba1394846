#pragma once
// What each numeric camera setting may hold, kept beside the defaults of
// camera_config.h: a value outside is refused, with its key, when a settings
// file is imported and when an edited camera is applied.
#include <string>

#include "records/camera_config.h"

struct CameraFieldRange {
    const char* key;  // the settings file's key
    double min;
    double max;
    bool integer;
    double (*get)(const CameraConfig&);
};

// One entry per numeric setting of a camera settings file.
const CameraFieldRange* CameraFieldRanges(size_t* count);

// Empty when every setting lies in its range, else
// `key "<key>" out of range: <value>` for the first that does not.
std::string CameraRangeError(const CameraConfig& config);
