/*
 * Picks the first usable time of three; the session functions here change nothing, and refreshing
 * returns the stored time as it is.
 */
#include "ui/calibration/observation_time.h"

#include <cmath>

// Stand-ins until the real time handling lands.
bool IsPositiveFinite(double value) {
    // Infinity would pass the comparison alone, so finiteness is tested too.
    return std::isfinite(value) && value > 0.0;
}

double FirstPositiveTime(double a, double b, double c) {
    // Argument order is priority: (0, NaN, 5) gives 5.
    for (double t : {a, b, c})
        if (IsPositiveFinite(t)) return t;
    return 0.0;
}

bool SetObservationTime(double, double, double, CalibrationPageState&, ProjectionContext&) {
    return false;
}
double RefreshObservationTime(CalibrationPageState& s) {
    return s.obs_time_unix;
}
bool InitialGuessFromSolution(CalibrationPageState&) {
    return false;
}
void InheritActiveCalibration(CalibrationPageState&) {}
