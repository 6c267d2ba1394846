#pragma once
// AutoSolve: one still Gray8 sky image plate-solved from scratch with
// astrometry.net and calibrated through the solver plug-in. The body of a
// thread; the caller reads `result` only after `done` turned true.

#include <atomic>
#include <cstdint>
#include <string>

#include "astro/skyfit_solution.h"
#include "solve/auto_solve_result.h"
#include "catalog/catalog_star.h"
#include "imaging/image.h"
#include "plugins/host/plugin_registry.h"

// time <= 0: now. fov_hint_deg <= 0: no field-of-view hint. An elevation
// outside (0.5, 90] gives no pointing hint.
void AutoSolve(AutoSolveResult* result, std::atomic<bool>* done, Image image, std::string index_folder,
               CatalogView catalog, float mag_limit, double time_unix, double latitude_deg, double longitude_deg,
               double fov_hint_deg, double azimuth_hint_deg, double elevation_hint_deg, std::int32_t camera_id,
               SkyFitSolverPluginEntry solver_plugin, std::string solver_options, SkyFitDistortion requested);

// AutoSolve that a set `cancel` ends soon, as a failure with the detail
// "cancelled"; the done flag is set as after any run.
void CancellableAutoSolve(AutoSolveResult* result, std::atomic<bool>* done, Image image, std::string index_folder,
                          CatalogView catalog, float mag_limit, double time_unix, double latitude_deg,
                          double longitude_deg, double fov_hint_deg, double azimuth_hint_deg, double elevation_hint_deg,
                          std::int32_t camera_id, SkyFitSolverPluginEntry solver_plugin, std::string solver_options,
                          SkyFitDistortion requested, const std::atomic<bool>* cancel);
