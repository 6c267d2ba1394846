#pragma once
// The "Automatic" tab: each camera's automatic recalibration state and latest
// candidates, with cancel and rollback.
#include <string>

struct CalibrationPage;

// Kept between frames: the status last asked of the service.
struct AutomaticPanel {};

// Submits the "Automatic" tab item and, when selected, its content.
void DrawAutomaticRecalibration(CalibrationPage& page);
