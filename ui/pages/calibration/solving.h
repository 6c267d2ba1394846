#pragma once
// "Solve Pointing" and "Solve Distortion" through the calibration solver.
class SkyFitSolverBackend;
struct CalibrationPage;
struct CalibrationPageState;

void DrawSolveButtons(CalibrationPage& page);

// The fits behind the buttons, on the given backend (null: none loaded).
// A failed fit puts the solution back exactly as it was; the status line
// tells the outcome either way.
void SolvePointing(CalibrationPageState& s, SkyFitSolverBackend* backend);
// Also computes the residuals and the photometry and asks for the
// "Solution" popup once the fit itself succeeded.
void SolveDistortion(CalibrationPageState& s, SkyFitSolverBackend* backend);
