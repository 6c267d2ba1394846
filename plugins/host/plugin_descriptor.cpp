/*
 * Turns a plug-in's JSON descriptor into a PluginInfo, checking kinds and ranges on the way.
 * ParsePluginInfo collects the fields in a local object through the two readers and hands it over
 * only once all of them have passed. Version numbers are only read here; comparing them with the
 * host's is left to the caller.
 */
#include "plugins/host/plugin_descriptor.h"

#include <limits>

#include <nlohmann/json.hpp>

using nlohmann::json;

// Only a missing key counts as absent: "name": null is present with the wrong kind and fails.
// `out` is written on success only, `error` on failure only, and neither may be null.
bool ReadPluginInfoString(const json& object, const char* key, const std::string& fallback, std::string* out,
                          std::string* error) {
    auto it = object.find(key);
    if (it == object.end()) {
        *out = fallback;
        return true;
    }
    if (!it->is_string()) {
        *error = std::string("plugin_info field '") + key + "' must be a string";
        return false;
    }
    *out = it->get<std::string>();
    return true;
}

bool ReadPluginInfoCount(const json& object, const char* key, uint32_t fallback, uint32_t* out, std::string* error) {
    auto it = object.find(key);
    if (it == object.end()) {
        *out = fallback;
        return true;
    }
    // The parser keeps integers without sign, fraction or exponent as unsigned;
    // "-0", "1.0" and "1e2" land elsewhere.
    if (!it->is_number_unsigned()) {
        *error = std::string("plugin_info field '") + key + "' must be a non-negative integer";
        return false;
    }
    uint64_t value = it->get<uint64_t>();
    // Tested at 64 bits before narrowing: 4294967295 passes, while 4294967296 would become 0 in
    // the cast.
    if (value > std::numeric_limits<uint32_t>::max()) {
        *error = std::string("plugin_info field '") + key + "' is out of range";
        return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

bool ParsePluginInfo(const char* text, PluginInfo* info, std::string* error) {
    std::string reason;
    auto fail = [&](std::string message) {
        if (error) *error = std::move(message);
        return false;
    };
    if (!text || !info) return fail("plugin_info is null");
    // With exceptions turned off, malformed text comes back as a discarded value, which the next
    // test catches.
    json object = json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return fail("invalid plugin_info JSON");

    PluginInfo parsed;
    if (!ReadPluginInfoString(object, "category", "", &parsed.category, &reason) ||
        !ReadPluginInfoString(object, "type", "", &parsed.type, &reason))
        return fail(reason);
    // An absent field has become "" by now, so missing and empty are refused alike.
    if (parsed.category.empty() || parsed.type.empty()) return fail("plugin_info missing category/type");
    // Has to follow the reading of `type`, which serves as the fallback name.
    if (!ReadPluginInfoString(object, "name", parsed.type, &parsed.name, &reason) ||
        !ReadPluginInfoString(object, "plugin_version", "", &parsed.plugin_version, &reason))
        return fail(reason);
    if (!ReadPluginInfoCount(object, "api_major", 1, &parsed.api_major, &reason) ||
        !ReadPluginInfoCount(object, "api_minor", 0, &parsed.api_minor, &reason) ||
        !ReadPluginInfoCount(object, "min_host_minor", 0, &parsed.min_host_minor, &reason))
        return fail(reason);
    *info = std::move(parsed);
    return true;
}
