#pragma once
// AutoSolve from the page: one run at a time on its own thread; its result is
// applied on a later frame.
struct CalibrationPage;

// Kept between frames: the running AutoSolve, if any.
struct AutoSolveLaunch {};

// Draws the AutoSolve controls and applies an ended run.
void StartAutoSolve(CalibrationPage& page);
void DrawIndexFolderInput(CalibrationPage& page);
