#pragma once
// The detector back-end that drives a detector plug-in: sends it the camera's
// settings and mask, feeds it frames in the form it asks for and copies the
// meteors it reports out of its memory before the call returns.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/detector_backend.h"
#include "capture/plugin_detector_factory.h"
#include "plugins/host/plugin_info.h"
#include "plugins/host/plugin_registry.h"

class PluginDetectorBackend : public IDetectorBackend {
public:
    // Creates the plug-in's context; `context` stays null when that fails.
    PluginDetectorBackend(const DetectorPluginEntry& entry, std::string options_json);
    ~PluginDetectorBackend() override;
    PluginDetectorBackend(const PluginDetectorBackend&) = delete;
    PluginDetectorBackend& operator=(const PluginDetectorBackend&) = delete;

    // Asked on the capture thread while NextFrame may run on the detection thread.
    int32_t PreferredInputFormat() override;
    void Configure(const DetectorOptions& options, const Image& mask) override;
    MeteorPtrList NextFrame(std::shared_ptr<FrameBundle> frame, double t) override;
    MeteorPtrList Finish() override;
    void Clear() override;
    void SetOption(const std::string& key, const std::string& value) override;
    uint32_t TrackedObjectCount() override { return 0; }
    uint32_t MovingObjectCount() override { return 0; }
    void MemoryReport(std::vector<std::string>& lines) override;

    // Copies a result the plug-in still owns into new meteor records.
    MeteorPtrList ReadResult(const DetectorResult& result);

    std::string type;
    PluginInfo info;
    DetectorPluginApi api{};
    void* context = nullptr;  // written only by the constructor and destructor
    std::string options;
};

// The 42 detector settings a plug-in receives, as compact JSON with keys in order.
std::string DetectorConfigToJson(const DetectorOptions& options);
