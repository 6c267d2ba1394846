#pragma once
// What the host keeps of one plug-in library: its descriptor and its options.
#include <cstdint>
#include <string>
#include <vector>

// One option a plug-in offers, copied out of the library at registration.
struct PluginOptionSpec {
    std::string key;
    std::string label;
    int32_t type = 0;
    std::string default_json;
    double min = 0.0;
    double max = 0.0;
    double step = 0.0;
    std::string values_json;
    uint32_t flags = 0;
};

struct PluginInfo {
    std::string category;
    std::string type;
    std::string name;
    std::string plugin_version;
    uint32_t api_major = 0;
    uint32_t api_minor = 0;
    uint32_t min_host_minor = 0;
    std::string path;  // as found by the directory scan
    std::vector<PluginOptionSpec> options;
};
