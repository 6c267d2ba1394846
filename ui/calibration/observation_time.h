#pragma once
// The session's observation time and the calibration a fresh image inherits
// from its camera.
#include "app/calibration_page_state.h"

bool IsPositiveFinite(double value);
// The first of a, b, c that is finite and positive; 0 when none is.
double FirstPositiveTime(double a, double b, double c);
// Sets the session's time and the context's site and date; nothing when t is
// not usable.
bool SetObservationTime(double t, double lat_deg, double lon_deg, CalibrationPageState& s, ProjectionContext& ctx);
// Chooses the session's time and applies it; returns the time chosen.
double RefreshObservationTime(CalibrationPageState& s);
// Turns the solved pointing into the initial-guess fields.
bool InitialGuessFromSolution(CalibrationPageState& s);
// Takes over the selected camera's stored calibration, moved to the session's
// time.
void InheritActiveCalibration(CalibrationPageState& s);
