#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "astro/projection.h"
#include "astro/skyfit_solution.h"

// The stored JSON form of a calibration solution. Objects keep their keys in
// byte order; a failing read throws the JSON library's exception and leaves
// the fields read before the failing key with their new values.

// Name of the distortion model in the model column of calibration rows.
std::string DistortionModelName(DistortionType type);

// The twelve pointing values as they stand, without normalising them.
nlohmann::json PointingJsonObject(const SkyFitPointing& pointing);

// Normalised copies (no context, no centre, no distortion) written out.
nlohmann::json WritePointingJson(const SkyFitPointing& pointing);
nlohmann::json WriteDistortionJson(const SkyFitDistortion& distortion);
// "pointing", "distortion" and the eleven fit and photometry statistics.
nlohmann::json WriteSolutionJson(const SkyFitSolution& solution);

// The twelve values read over the target's (each key optional), not normalised.
void ReadPointingValues(SkyFitPointing& target, const nlohmann::json& object);
// The values read, then normalised in the context (when given) refracting as
// the pointing read says its fit did.
void ReadPointingJson(SkyFitPointing& target, const nlohmann::json& object, const ProjectionContext* context, double cx,
                      double cy, const SkyFitDistortion* distortion);
void ReadDistortionJson(SkyFitDistortion& target, const nlohmann::json& object);

// Reads an integer key through a range check: fractions are cut toward zero,
// true counts as 1, and a value outside int32 is an error naming the key.
std::int32_t ReadInt32Json(const nlohmann::json& object, const char* key, std::int32_t fallback);
// The same for an unsigned 32-bit field: negative values are out of range.
std::uint32_t ReadUint32Json(const nlohmann::json& object, const char* key, std::uint32_t fallback);
