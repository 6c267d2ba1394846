/*
 * Table-driven checks of how a solver backend is picked from a registry by name, and of the
 * warning text that goes with the pick. Calibration falls back through several sources, while
 * recalibration accepts just one name. Each row builds a fresh registry, runs the selection and
 * compares entry and warning.
 */
#include "solve/solver_selection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

SkyFitSolverRegistry Registry(const std::vector<std::string>& names) {
    SkyFitSolverRegistry r;
    // The type repeats the key, so a selected entry reveals which name was picked.
    for (const auto& n : names) r[n].type = n;
    return r;
}

// The order is environment, configuration, DEFAULT, then the first name in sorted order; each
// requested name that is missing adds a warning, joined by "; ". Matching is case-sensitive:
// "solver" misses "Solver", "default" is not DEFAULT, and "Solver" then wins because capitals sort
// before small letters.
TEST(SolverSelection, CalibrationPage) {
    struct Row {
        std::vector<std::string> registered;
        std::string configured;
        std::optional<std::string> env;
        const char* chosen;  // null: none
        std::string warning;
    } rows[] = {
        {{"B", "DEFAULT"}, "B", "A", "B", "Requested calibration solver backend 'A' from environment not found"},
        {{"B", "DEFAULT"}, "B", "DEFAULT", "DEFAULT", ""},
        {{"DEFAULT"},
         "B",
         "A",
         "DEFAULT",
         "Requested calibration solver backend 'A' from environment not found; "
         "Requested calibration solver backend 'B' from config not found"},
        {{"zeta", "alpha"},
         "B",
         "A",
         "alpha",
         "Requested calibration solver backend 'A' from environment not found; "
         "Requested calibration solver backend 'B' from config not found"},
        {{"alphabet", "alpha"}, "", std::nullopt, "alpha", ""},
        {{}, "", std::nullopt, nullptr, ""},
        {{"B"}, "B", std::string(), "B", ""},  // set but empty: as if absent
        {{"default", "Solver"},
         "solver",
         std::nullopt,
         "Solver",
         "Requested calibration solver backend 'solver' from config not found"},
    };
    for (const Row& r : rows) {
        const SkyFitSolverRegistry reg = Registry(r.registered);
        const SolverBackendSelection s = SelectCalibrationSolverBackend(reg, r.configured, r.env);
        if (r.chosen) {
            ASSERT_NE(s.entry, nullptr) << r.chosen;
            EXPECT_EQ(s.entry->type, r.chosen);
            // The entry points into the registry and is no copy, so the registry must outlive the
            // selection.
            EXPECT_EQ(s.entry, &reg.at(r.chosen));
        } else {
            EXPECT_EQ(s.entry, nullptr);
        }
        EXPECT_EQ(s.warning, r.warning);
    }
}

// A configured name that is missing yields no entry even when DEFAULT is registered. An empty name
// means DEFAULT, and "alpha" does not stand in for it.
TEST(SolverSelection, Recalibration) {
    struct Row {
        std::vector<std::string> registered;
        std::string configured;
        const char* chosen;
        std::string warning;
    } rows[] = {
        {{"DEFAULT"}, "B", nullptr, "Configured automatic recalibration solver backend 'B' not found"},
        {{"B", "DEFAULT"}, "B", "B", ""},
        {{"DEFAULT"}, "", "DEFAULT", ""},
        {{"alpha"}, "", nullptr, "Automatic recalibration DEFAULT solver backend not found"},
    };
    for (const Row& r : rows) {
        const SkyFitSolverRegistry reg = Registry(r.registered);
        const SolverBackendSelection s = SelectRecalibrationSolverBackend(reg, r.configured);
        if (r.chosen) {
            ASSERT_NE(s.entry, nullptr);
            EXPECT_EQ(s.entry->type, r.chosen);
        } else {
            EXPECT_EQ(s.entry, nullptr);
        }
        EXPECT_EQ(s.warning, r.warning);
    }
}

}  // namespace
