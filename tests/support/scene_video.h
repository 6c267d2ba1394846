#pragma once
// Writes a synthetic sky scene to a video file through FFmpeg's libraries,
// for tests that read videos (file scans).

#include <string>

#include "tests/support/sky_scene.h"

namespace sky_scene {

struct VideoSettings {
    std::string encoder = "ffv1";  // lossless, keeps the gray levels exactly
    int bitRate = 4000000;         // for lossy encoders
};

// Frames 0 .. frames-1 of the scene at its frame rate. Throws
// std::runtime_error naming the step that failed.
void WriteSceneVideo(const SkyScene& scene, int frames, const std::string& path, const VideoSettings& settings = {});

}  // namespace sky_scene
