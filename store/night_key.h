#pragma once
// Names of automatic-recalibration nights: the local date of the evening on
// which the current astronomically dark period began.
#include "records/station_cfg.h"

#include <cstdint>
#include <string>

struct NightKeyResult {
    bool in_night = false;
    std::string key;  // "YYYY-MM-DD", empty when not in night
};

struct CivilDate {
    int64_t year = 1970;
    unsigned month = 1;  // 1 to 12
    unsigned day = 1;    // 1 to 31
};

// Proleptic Gregorian date of a day count from 1970-01-01, and back.
CivilDate CivilFromDays(int64_t days);
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

// Never fails: unusable input gives not in night with an empty key.
NightKeyResult NightKey(double time, const StationCfg& station);
