#pragma once
// Residual figures of a candidate and how far it moves the sky against the
// camera's calibration.

#include <vector>

#include "astro/calibration_snapshot.h"
#include "astro/projection.h"
#include "plugins/api/sfsolve_records.h"

// Overflow-free RMS of the radial errors; 0 for none.
double ResidualRms(const std::vector<StarResidual>& residuals);
// The ceil(0.9 n)-th smallest radial error; 0 for none.
double ResidualP90(const std::vector<StarResidual>& residuals);
// Pixel shifts at the centre and the largest at the corners between the base
// carried to the event time and the candidate.
bool MeasureCalibrationShift(const CalibrationSnapshot& base, const SkyFitSolution& candidate,
                             const ProjectionContext& context, double& centre_shift, double& edge_shift);
