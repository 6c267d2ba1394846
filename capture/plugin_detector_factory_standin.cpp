// Stand-in until the plug-in detector back-end lands: no plug-in context can
// be made, so cameras fall back to the built-in detector.
#include "capture/plugin_detector_factory.h"

std::unique_ptr<IDetectorBackend> CreatePluginDetectorBackend(const DetectorPluginEntry&, const std::string&) {
    return nullptr;
}
