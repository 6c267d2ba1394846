#include "capture/builtin_detector_backend.h"

#include <algorithm>
#include <string>

void BuiltinDetectorBackend::Configure(const DetectorOptions& options, const Image& mask) {
    engine.Configure(options, mask);
}

MeteorPtrList BuiltinDetectorBackend::NextFrame(std::shared_ptr<FrameBundle> frame, double t) {
    if (!frame) return engine.Step(Image(), nullptr, t);
    const Image& gray = frame->Gray();
    if (save_color) {
        // The snapshot borrows the bundle's pixels; only frames that end up in
        // a meteor are copied later.
        Image alias = Image::Alias(gray.data, gray.stride, gray.width, gray.height, ImageFormatGray8);
        return engine.Step(std::move(alias), std::move(frame), t);
    }
    return engine.Step(CopyFrameView(gray), nullptr, t);
}

MeteorPtrList BuiltinDetectorBackend::Finish() {
    return engine.Finish();
}

void BuiltinDetectorBackend::Clear() {
    engine.Clear();
}

void BuiltinDetectorBackend::SetOption(const std::string& key, const std::string& value) {
    if (key == "FrameBufferCount") {
        engine.SetFrameBufferCount(std::stoi(value));
    } else if (key == "SaveColor") {
        save_color = value == "1" || value == "true" || value == "on";
    }
}

void BuiltinDetectorBackend::MemoryReport(std::vector<std::string>& lines) {
    engine.MemoryReport(lines, save_color);
}
