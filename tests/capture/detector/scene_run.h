#pragma once
// Runs a synthetic sky scene through a detector and keeps what it said.

#include <memory>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "capture/detector/detector.h"
#include "records/meteor.h"
#include "tests/support/sky_scene.h"

namespace scene_run {

using Simd::Motion::Detector::Detector;
using Simd::Motion::Detector::MeteorList;

struct SceneResult {
    MeteorList meteors;
    std::string log;
    int frames = 0;
};

// A trace-level logger writing into `text`; pass nullptr to stay quiet.
inline std::shared_ptr<spdlog::logger> TextLogger(std::ostringstream* text) {
    if (!text) {
        auto quiet = std::make_shared<spdlog::logger>("scene");
        quiet->set_level(spdlog::level::off);
        return quiet;
    }
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*text);
    sink->set_pattern("%v");
    auto logger = std::make_shared<spdlog::logger>("scene", sink);
    logger->set_level(spdlog::level::trace);
    return logger;
}

// Detector settings for small test frames at 25 fps; the hold and duration
// limit are short so that scenes stay a few seconds long.
inline DetectorOptions SceneOptions() {
    DetectorOptions o;
    o.DurationLimit = 2.0;
    o.FrameBufferCount = 5;
    o.TrackingTrajectoryMax = 60;
    return o;
}

// Feeds every frame, then (with `finish`) ends the stream as a file scan does.
inline SceneResult Run(const sky_scene::SkyScene& scene, int frames, const DetectorOptions& options,
                       bool keepLog = true, bool finish = true) {
    SceneResult r;
    std::ostringstream text;
    Detector d(TextLogger(keepLog ? &text : nullptr));
    d.SetOptions(options);
    for (int i = 0; i < frames; ++i) {
        auto f = std::make_shared<Simd::Motion::vtFrame>();
        f->image = scene.Render(i);
        for (auto& m : d.ProcessFrame(f, scene.Time(i))) r.meteors.push_back(m);
    }
    if (finish)
        for (auto& m : d.Finish()) r.meteors.push_back(m);
    r.log = text.str();
    r.frames = frames;
    return r;
}

}  // namespace scene_run
