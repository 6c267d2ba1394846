#pragma once
// Finds, checks and registers the plug-in libraries of one directory.
//
// Filled once on the main thread during start-up, before any user of the
// registries exists, and only read afterwards; no lock is needed. Every holder
// of a plug-in context must destroy it before the manager goes away.
#include <filesystem>
#include <string>
#include <vector>

#include "plugins/api/plugin_api.h"
#include "plugins/host/plugin_info.h"
#include "plugins/host/plugin_library.h"
#include "plugins/host/plugin_registry.h"

struct LoadedPlugin {
    PluginLibrary library;
    std::string category;
    std::string type;
};

class PluginManager {
public:
    PluginManager() = default;
    ~PluginManager();
    PluginManager(const PluginManager&) = delete;
    PluginManager& operator=(const PluginManager&) = delete;

    // Loads every candidate library in `directory` and its immediate
    // subfolders, in sorted path order. A relative directory is taken from the
    // executable's folder, never from the working directory. A missing
    // directory is not an error; failing to read one throws filesystem_error.
    void LoadDirectory(const std::string& directory);

    // Loads one library; a bad library is logged as rejected, never thrown.
    void LoadPlugin(const std::string& path);

    static void RejectPlugin(const std::string& path, const std::string& reason);

    // Accepted libraries in load order, then one registry per category.
    std::vector<LoadedPlugin> libraries;
    CameraRegistry camera;
    ClassifierRegistry classifier;
    DetectorRegistry detector;
    VideoExporterRegistry video_exporter;
    VideoReaderRegistry video_reader;
    SkyFitSolverRegistry skyfit_solver;
};

// The folder of the running executable, or "." when it cannot be read.
std::string DefaultPluginDirectory();

// After the start-up load of `directory`: without a camera plug-in no camera
// can be added or started, so the station says where it looked, once, as a
// warning. True when it warned.
bool WarnWhenNoCameraPlugin(const PluginManager& manager, const std::string& directory);

// A plug-in file name starts with a category prefix ("cam_", "cls_", "det_",
// "sfsolve_", "vexp_", "vreader_"), compared byte for byte.
bool IsPluginCandidate(const std::string& file_name);

// Appends the entry's path when it is a regular file (links followed) with the
// platform's library suffix and a candidate name.
void CollectPluginCandidates(std::vector<std::string>& candidates, const std::filesystem::directory_entry& entry);

// Registration of one library's table; false when it was rejected (logged).
bool RegisterCameraPlugin(CameraPluginGetApiFn getter, PluginInfo info, CameraRegistry& registry);
bool RegisterClassifierPlugin(ClassifierPluginGetApiFn getter, PluginInfo info, ClassifierRegistry& registry);
bool RegisterDetectorPlugin(DetectorPluginGetApiFn getter, PluginInfo info, DetectorRegistry& registry);
bool RegisterVideoExporterPlugin(VideoExporterPluginGetApiFn getter, PluginInfo info, VideoExporterRegistry& registry);
bool RegisterVideoReaderPlugin(VideoReaderPluginGetApiFn getter, PluginInfo info, VideoReaderRegistry& registry);
bool RegisterSkyFitSolverPlugin(SkyFitSolverPluginGetApiFn getter, PluginInfo info, SkyFitSolverRegistry& registry);

// Copies the plug-in's option descriptors; empty on any failure.
std::vector<PluginOptionSpec> ConvertOptionDescriptors(PluginGetOptionsFn get_options);

// The log callback handed to every plug-in: forwards the text unchanged to the
// application logger; levels outside trace..critical are clamped.
extern "C" void PluginLogCallback(void* user, int level, const char* message);
