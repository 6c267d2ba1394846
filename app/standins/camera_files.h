#pragma once
// Stand-in for the camera configuration file reader: no files yet.
#include <map>
#include <string>
#include <vector>

#include "app/config/camera_config.h"

inline void LoadCameraConfigFiles(std::vector<CameraConfig>* cameras, std::map<std::string, std::string>* paths) {
  if (cameras) cameras->clear();
  if (paths) paths->clear();
}
