#pragma once
// Synthetic night-sky scenes for detector tests and benchmarks: sky noise,
// fixed stars and things that move or flicker, rendered frame by frame into
// gray images. The same seed gives the same frames.

#include <cstdint>
#include <vector>

#include "imaging/image.h"

namespace sky_scene {

struct SkyConfig {
    int width = 320;
    int height = 240;
    double fps = 25.0;
    uint32_t seed = 1;
    int stars = 60;
    int skyLevel = 20;
    int noise = 3;  // uniform noise of -noise .. +noise gray levels
};

// A straight streak: the head moves at `speed` px/s along `angleDeg` for
// `duration` s; brightness rises and falls as sin(pi u) over the flight.
struct MeteorSpec {
    double start = 0.0;
    double duration = 0.5;
    double x0 = 0.0, y0 = 0.0;
    double angleDeg = 0.0;
    double speed = 300.0;
    double peak = 180.0;  // gray levels above the sky
    // A stretch of the flight, in s from the start, where it fades out.
    double gapFrom = 0.0, gapTo = 0.0;
    double Length() const { return speed * duration; }
};

// The fake camera's meteor: 0.8 s after the first frame (scene time runs
// from 1.0 s there), from (60, 60) heading 25 degrees at 300 px/s for 0.6 s.
MeteorSpec FakeCameraMeteor();

// A slow blob that wanders: a curved mean path with a sideways wobble.
struct InsectSpec {
    double start = 0.0;
    double duration = 3.0;
    double x0 = 0.0, y0 = 0.0;
    double angleDeg = 0.0;
    double speed = 40.0;
    double turnDegPerS = 60.0;  // the mean heading turns steadily
    double wobble = 6.0;        // sideways amplitude, px
    double wobbleHz = 2.0;
    double brightness = 90.0;
    double radius = 2.0;
};

// Where the insect's blob is drawn at scene time `t`, within its flight.
void InsectAt(const InsectSpec& insect, double t, double& x, double& y);

// A slow steady light with a blinking beacon at one end.
struct AircraftSpec {
    double start = 0.0;
    double duration = 20.0;
    double x0 = 0.0, y0 = 0.0;
    double angleDeg = 0.0;
    double speed = 12.0;
    double brightness = 120.0;
    double blinkHz = 1.0;
};

// A meteor of `speed` px/s flying `duration` s along `angleDeg` that crosses
// the aircraft's track half way through its flight, `aheadPx` ahead of where
// the aircraft is at that moment.
MeteorSpec MeteorCrossing(const AircraftSpec& aircraft, double start, double aheadPx, double angleDeg,
                          double speed = 600.0, double duration = 0.5);

// A slow steady point.
struct SatelliteSpec {
    double start = 0.0;
    double duration = 20.0;
    double x0 = 0.0, y0 = 0.0;
    double angleDeg = 0.0;
    double speed = 8.0;
    double brightness = 80.0;
};

// The whole frame brightens for a moment (lightning, a car's lights).
struct FlashSpec {
    double start = 0.0;
    double duration = 0.08;
    double gain = 90.0;
};

// A stuck pixel that flickers on and off.
struct HotPixelSpec {
    int x = 0, y = 0;
    double brightness = 200.0;
    double flickerHz = 3.0;
};

// A soft dark-grey patch drifting across, dimming the stars it covers.
struct CloudSpec {
    double x0 = 0.0, y0 = 0.0;
    double vx = 6.0, vy = 0.0;
    double radius = 50.0;
    double level = 30.0;  // gray levels added at the centre
};

class SkyScene {
public:
    explicit SkyScene(const SkyConfig& config);

    std::vector<MeteorSpec> meteors;
    std::vector<InsectSpec> insects;
    std::vector<AircraftSpec> aircraft;
    std::vector<SatelliteSpec> satellites;
    std::vector<FlashSpec> flashes;
    std::vector<HotPixelSpec> hotPixels;
    std::vector<CloudSpec> clouds;

    const SkyConfig& Config() const { return config; }
    // Replaces the sky and stars with `sky` (Gray8, of the scene's size), for
    // a star field drawn elsewhere; false, and nothing changed, otherwise.
    bool SetBackground(const Image& sky);
    double Time(int frame) const { return 1.0 + frame / config.fps; }
    // Renders frame `frame` into an owned Gray8 image of the scene's size.
    void Render(int frame, Image& out) const;
    Image Render(int frame) const;

private:
    void Splat(std::vector<float>& acc, double x, double y, double value, double radius) const;
    void Segment(std::vector<float>& acc, double x0, double y0, double x1, double y1, double value) const;

    SkyConfig config;
    std::vector<float> base;  // sky and stars
};

}  // namespace sky_scene
