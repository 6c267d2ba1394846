#pragma once
// The camera configuration fragment of the session's solution, as JSON text
// for the clipboard.
#include <string>

#include "app/calibration_page_state.h"

// Kept between frames: the fragment last built and what it was built from.
struct FragmentCache {};

// Empty when there is nothing to export.
std::string BuildConfigFragment(const CalibrationPageState& s, int camera_id);
