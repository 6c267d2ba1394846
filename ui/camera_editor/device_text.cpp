#include "ui/camera_editor/device_text.h"

#include <cstring>
#include <optional>

#include "capture/redact_url.h"
#include "ui/camera_editor/camera_editor.h"
#include "ui/camera_editor/text_buffer.h"

namespace {

// Start and end of the password in "scheme://user:password@host...".
struct PasswordSpan {
    size_t begin = 0;
    size_t end = 0;
};

std::optional<PasswordSpan> FindPassword(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return std::nullopt;
    const size_t start = scheme + 3;
    const size_t authority = url.find_first_of("/?#", start);
    const size_t authorityEnd = authority == std::string::npos ? url.size() : authority;
    if (authorityEnd == 0) return std::nullopt;
    const size_t at = url.rfind('@', authorityEnd - 1);
    if (at == std::string::npos || at < start) return std::nullopt;
    const size_t colon = url.find(':', start);
    if (colon == std::string::npos || colon > at) return std::nullopt;
    return PasswordSpan{colon + 1, at};
}

}  // namespace

std::string KeepStoredPassword(const std::string& typed, const std::string& stored) {
    std::optional<PasswordSpan> t = FindPassword(typed);
    if (!t || typed.compare(t->begin, t->end - t->begin, "***") != 0) return typed;
    std::optional<PasswordSpan> s = FindPassword(stored);
    if (!s) return typed;
    return typed.substr(0, t->begin) + stored.substr(s->begin, s->end - s->begin) + typed.substr(t->end);
}

void RedactDeviceBuffer(const CameraConfig& config, char* deviceBuffer) {
    if (config.device != deviceBuffer) return;
    const std::string shown = RedactStreamUrl(config.device);
    if (shown != config.device) CopyToTextBuffer(deviceBuffer, kCameraDeviceBufferSize, shown);
}

void CommitDeviceBuffer(CameraConfig& config, char* deviceBuffer) {
    config.device = KeepStoredPassword(deviceBuffer, config.device);
    CopyToTextBuffer(deviceBuffer, kCameraDeviceBufferSize, RedactStreamUrl(config.device));
}
