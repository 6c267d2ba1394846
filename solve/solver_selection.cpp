/*
 * Tries solver names in order of preference against the registry, noting the requested ones that
 * are missing; the returned entry points into the registry, which must therefore outlive the
 * selection.
 */
#include "solve/solver_selection.h"

namespace {

void AddWarning(SolverBackendSelection& s, const std::string& text) {
    if (!s.warning.empty()) s.warning += "; ";
    s.warning += text;
}

}  // namespace

SolverBackendSelection SelectCalibrationSolverBackend(const SkyFitSolverRegistry& solvers,
                                                      const std::string& configured_type,
                                                      const std::optional<std::string>& environment_value) {
    SolverBackendSelection s;
    if (environment_value && !environment_value->empty()) {
        // A miss adds a warning and the search goes on, so a usable entry can come with a warning;
        // callers must test `entry`, not the text.
        if ((s.entry = FindPluginEntry(solvers, *environment_value))) return s;
        AddWarning(s, "Requested calibration solver backend '" + *environment_value + "' from environment not found");
    }
    if (!configured_type.empty()) {
        if ((s.entry = FindPluginEntry(solvers, configured_type))) return s;
        AddWarning(s, "Requested calibration solver backend '" + configured_type + "' from config not found");
    }
    if ((s.entry = FindPluginEntry(solvers, "DEFAULT"))) return s;
    // Reached without a warning about DEFAULT. An empty registry leaves the entry null, possibly
    // with no text at all.
    if (!solvers.empty()) s.entry = &solvers.begin()->second;
    return s;
}

SolverBackendSelection SelectRecalibrationSolverBackend(const SkyFitSolverRegistry& solvers,
                                                        const std::string& configured_type) {
    SolverBackendSelection s;
    if (!configured_type.empty()) {
        s.entry = FindPluginEntry(solvers, configured_type);
        if (!s.entry)
            AddWarning(s, "Configured automatic recalibration solver backend '" + configured_type + "' not found");
        // Returns even when the entry is null, so a missing configured name never falls through to
        // DEFAULT.
        return s;
    }
    s.entry = FindPluginEntry(solvers, "DEFAULT");
    if (!s.entry) AddWarning(s, "Automatic recalibration DEFAULT solver backend not found");
    return s;
}
