#pragma once
// The session's observation time and the calibration a fresh image inherits
// from its camera.
#include <ctime>

#include "app/calibration_session/calibration_page_state.h"

// An initial pointing in the terms the operator types: time, horizontal field
// of view, and azimuth (0 to 360) and elevation of the image centre, degrees.
struct InitialGuess {
    double obs_time_unix = 0.0;
    double fov_horiz_deg = 0.0;
    double az_deg = 0.0;
    double el_deg = 0.0;
};

// True for a finite value above 0: a usable time.
bool IsPositiveFinite(double value);
// The local calendar time of `t` (Unix seconds); false when `t` is not a
// finite value a time_t holds or the calendar cannot express it.
bool ToLocalTime(double t, std::tm& out);
// The first of a, b, c that is finite and positive; 0 when none is.
double FirstPositiveTime(double a, double b, double c);
// Sets the session's time and the context's site and date; nothing when t is
// not usable.
bool SetObservationTime(double t, double lat_deg, double lon_deg, CalibrationPageState& s, ProjectionContext& ctx);
// Chooses the session's time (typed, image, now) and applies it with the
// station's site; returns the time chosen.
double RefreshObservationTime(CalibrationPageState& s);
// The guess a solved pointing stands for; false, `out` untouched, when the
// pointing, the site or the time is not usable.
bool ToInitialGuess(const SkyFitSolution& solution, const ProjectionContext& ctx, int width, InitialGuess& out);
// Turns the solved pointing into the initial-guess fields.
bool InitialGuessFromSolution(CalibrationPageState& s);
// Takes over the selected camera's stored calibration, moved to the session's
// time.
void InheritActiveCalibration(CalibrationPageState& s);
