#pragma once
// Checks of a host copy of a plug-in table: empty when acceptable, else the reason.
#include <string>

#include "plugins/api/plugin_api.h"

std::string ValidateCameraApi(const CameraPluginApi& table);
std::string ValidateClassifierApi(const ClassifierPluginApi& table);
std::string ValidateDetectorApi(const DetectorPluginApi& table);
std::string ValidateVideoExporterApi(const VideoExporterPluginApi& table);
std::string ValidateVideoReaderApi(const VideoReaderPluginApi& table);
std::string ValidateSkyFitSolverApi(const SkyFitSolverPluginApi& table);

// A slot is present when it lies wholly within min(struct_size, host_size)
// bytes of the table and is not null.
bool PluginSlotPresent(const void* table, size_t host_size, size_t offset);
