#pragma once
// Writes a synthetic sky scene to a video file through FFmpeg's libraries,
// for tests that read videos (file scans).

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/sky_scene.h"

namespace sky_scene {

struct VideoSettings {
    std::string encoder = "ffv1";  // lossless, keeps the gray levels exactly
    int bitRate = 4000000;         // for lossy encoders
};

// Frames 0 .. frames-1 of the scene at its frame rate. Throws
// std::runtime_error naming the step that failed.
void WriteSceneVideo(const SkyScene& scene, int frames, const std::string& path, const VideoSettings& settings = {});

// A 320 x 240, 25 fps, 4 s MPEG-2 sky video (seed 5) with a bright meteor at
// each listed start in seconds, for tests that scan folders of recordings.
// Makes the file's folder when it is missing.
void WriteSkyVideo(const std::filesystem::path& path, const std::vector<double>& meteor_starts);

}  // namespace sky_scene
