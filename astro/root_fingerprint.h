#pragma once

#include <string>

#include "astro/calibration_snapshot.h"
#include "astro/skyfit_solution.h"

// Whether a solution may serve as a camera's calibration at all.
bool IsValidCalibrationSolution(const SkyFitSolution& solution);

// 16 lowercase hex digits identifying the fixed terms of a stored calibration
// (id, image size, scale, distortion, photometry); empty when the snapshot
// does not describe a usable calibration.
std::string ComputeRootFingerprint(const CalibrationSnapshot& snapshot);

// The text that the fingerprint hashes; empty exactly when the fingerprint is.
std::string RootFingerprintText(const CalibrationSnapshot& snapshot);
