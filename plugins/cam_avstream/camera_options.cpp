/*
 * Reads single settings from the JSON options of open. Each reader works on a local default and
 * writes its output only after the value has been accepted, which keeps the caller's setting on
 * failure.
 */
#include "plugins/cam_avstream/camera_options.h"

#include <nlohmann/json.hpp>

bool ReadRtspTransport(const char* options, std::string& transport) {
    std::string chosen = "tcp";
    // With exceptions off, malformed text gives a discarded value that is no object, so it ends in
    // the default and not in an error.
    const nlohmann::json doc = nlohmann::json::parse(options ? options : "", nullptr, false, false);
    if (doc.is_object() && doc.contains("rtsp_transport")) {
        const nlohmann::json& value = doc["rtsp_transport"];
        if (!value.is_string()) return false;
        chosen = value.get<std::string>();
        if (chosen != "tcp" && chosen != "udp") return false;
    }
    transport = chosen;
    return true;
}

bool ReadGrayOutput(const char* options, bool& gray) {
    bool chosen = false;
    const nlohmann::json doc = nlohmann::json::parse(options ? options : "", nullptr, false, false);
    if (doc.is_object() && doc.contains("pixel_format")) {
        const nlohmann::json& value = doc["pixel_format"];
        if (!value.is_string()) return false;
        const std::string text = value.get<std::string>();
        if (text != "bgr" && text != "gray") return false;
        chosen = text == "gray";
    }
    gray = chosen;
    return true;
}
