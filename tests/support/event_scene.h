#pragma once
// A saved event's picture for the per-event solve: a star field rendered
// through a calibration stored an hour before the event (radial distortion,
// refraction at the event time), a saturated meteor streak with its box and
// trajectory, and a mask whose bottom-left corner is blocked. Tests and the
// benchmark share it.

#include <memory>

#include "recalibration/event_recalibration_task.h"

namespace event_scene {

constexpr double kEventTime = 1797285600.0;  // a December night
constexpr double kLatDeg = 40.0;
constexpr double kLonDeg = 116.0;

// The picture's size, scale and faintest star drawn. Streak and mask scale
// with the width. `refraction` false: the calibration is fitted on true
// places, as AutoSolve fits it, and the picture drawn through it the same way.
struct Frame {
    int width = 1920;
    int height = 1080;
    double scale_arcsec = 110.0;
    float mag_limit = 6.5f;
    bool refraction = true;
};

ProjectionContext ContextAt(double unix_time, bool refraction = true);
StationCfg Station();

// A stored calibration of a camera aimed at (alt, az) at `unix_time`.
SkyFitSolution StoredAim(double alt_deg, double az_deg, double roll_rad, double unix_time, const Frame& frame = {});
// The same mount's calibration stored `hours` earlier; false when it cannot
// be put in stored form.
bool StoredEarlier(const SkyFitSolution& stored, double hours, const Frame& frame, SkyFitSolution& out);

struct Scene {
    SkyFitSolution truth;  // stored an hour before the event
    std::size_t drawn_stars = 0;
    std::unique_ptr<EventRecalibrationTask> task;
    EventFrameAnalysis analysis;
};

// The mount at altitude 50°, azimuth 120° + `az_turn_deg`, roll 0.3 rad +
// `roll_turn_deg`; the analysis is the picture's.
Scene MakeScene(double az_turn_deg, double roll_turn_deg, const Frame& frame = {});
// The sky through `truth` at the site and moment of `sky`, drawn, streaked,
// masked and analysed as MakeScene does, for an event at `event_time`.
Scene DrawScene(const SkyFitSolution& truth, const ProjectionContext& sky, double event_time, const Frame& frame = {});

}  // namespace event_scene
