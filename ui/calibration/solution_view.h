#pragma once
// The "Solution" popup's content: the fitted pointing, distortion and
// residuals, and the configuration fragment.
struct CalibrationPage;

void DrawSolutionView(CalibrationPage& page, float em);
// Display name of a distortion type; never translated.
const char* DistortionModelName(int type);
