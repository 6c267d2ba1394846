#pragma once
// The camera configuration fragment of the session's solution, as JSON text
// for the clipboard.
#include <string>

#include "app/calibration_session/calibration_page_state.h"

// What a fragment was built from; any change of it makes the text stale.
struct FragmentInputs {
    int camera_id = -2;  // neither a camera id nor the -1 of no camera
    int width = 0;
    int height = 0;
    ProjectionContext context;
    SkyFitSolution solution;
    bool camera_found = false;
    int active_calibration_id = -1;
    std::string calib_model;
};

// Kept between frames: the fragment last built and what it was built from.
struct FragmentCache {
    std::string text;
    int camera_id = -2;
    double rms_px = -1.0;
    FragmentInputs inputs;
};

// Empty when there is nothing to export.
std::string BuildConfigFragment(const CalibrationPageState& s, int camera_id);

// Rebuilds the cached text when it is empty, when `force` is set, or when the
// solution, image size, context, target camera or that camera's configuration
// changed since it was built. True when it rebuilt.
bool UpdateConfigFragment(FragmentCache& cache, const CalibrationPageState& s, int camera_id, bool force);
