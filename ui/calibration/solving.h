#pragma once
// "Solve Pointing" and "Solve Distortion" through the calibration solver.
struct CalibrationPage;

void DrawSolveButtons(CalibrationPage& page);
