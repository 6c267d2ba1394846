#pragma once
// The calibration workbench; shown only with a solver.

struct CalibrationPageState {
    void Reset() { *this = CalibrationPageState{}; }
};

void DrawCalibrationPage(CalibrationPageState& state);
