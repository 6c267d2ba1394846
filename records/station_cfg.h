#pragma once
// The observing site (row of table "station").
#include <cstdint>
#include <string>

struct StationCfg {
    int32_t id = -1;
    std::string name = "MySite";
    float longitude = 110.0f;  // degrees
    float latitude = 23.0f;    // degrees
    float altitude = 20.0f;    // metres above sea level
    float utcoffset = 8.0f;    // hours from UTC to local civil time
};
