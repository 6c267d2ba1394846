#pragma once
// The "Solution" popup's content: the fitted pointing, distortion and
// residuals, and the configuration fragment.
struct CalibrationPage;

void DrawSolutionView(CalibrationPage& page, float em);

// Apart from the stored model names of astro/ (same argument, other texts).
namespace solution_view {
// Display name of a distortion type; never translated.
const char* DistortionModelName(int type);
}  // namespace solution_view
