#pragma once
// Which registered solver serves the calibration page and which the automatic
// recalibration. Only looks names up; creating the backend is the caller's.

#include <optional>
#include <string>

#include "plugins/host/plugin_registry.h"

struct SolverBackendSelection {
    const SkyFitSolverPluginEntry* entry = nullptr;  // into the registry; null when none found
    std::string warning;                             // what was asked for and missing
};

// Environment value, then the configured type, then "DEFAULT", then the first
// registered name. An empty environment value counts as none.
SolverBackendSelection SelectCalibrationSolverBackend(const SkyFitSolverRegistry& solvers,
                                                      const std::string& configured_type,
                                                      const std::optional<std::string>& environment_value);

// The configured type, or "DEFAULT" when none is configured; no other fallback.
SolverBackendSelection SelectRecalibrationSolverBackend(const SkyFitSolverRegistry& solvers,
                                                        const std::string& configured_type);
