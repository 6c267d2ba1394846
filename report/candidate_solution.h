#pragma once
// The strict reader of a candidate's stored solution text.
#include <string>

#include "astro/skyfit_solution.h"

// Every key required, no defaults, no normalisation: a missing key, a wrong
// type, an integer out of range or a malformed text throws.
SkyFitSolution ParseCandidateSolution(const std::string& solution_json);
