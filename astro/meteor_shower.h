#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One row of the fixed meteor-shower table. Degrees, km/s; drifts per degree
// of solar longitude. A missing window bound is NaN and never matches.
struct ShowerRecord {
    std::int64_t iau_number;
    const char* code;
    const char* name;
    double sol_begin;
    double sol_peak;
    double sol_end;
    double ra_deg;
    double ra_drift;
    double dec_deg;
    double dec_drift;
    double vg_kms;
    double vg_drift;
};

constexpr std::size_t kShowerTableSize = 88;
// Ascending IAU number; the order decides ties.
extern const ShowerRecord ShowerTable[kShowerTableSize];

struct ShowerMatch {
    std::int32_t state = -1;  // -1 unknown, 0 sporadic, 1 associated
    std::int32_t iau_number = -1;
    std::string code;  // "SPO" when sporadic
    double score = 0.0;
    double solar_longitude_deg = 0.0;
    double separation_deg = 0.0;
    double radiant_ra_rad = 0.0;  // radiant as seen, after zenith attraction
    double radiant_dec_rad = 0.0;
};

// What the association reads of a saved meteor (J2000 radians, Unix seconds,
// seconds) and of the station (degrees, metres).
struct MeteorTrackInput {
    double beginRa = 0.0;
    double beginDec = 0.0;
    double endRa = 0.0;
    double endDec = 0.0;
    double eventTime = 0.0;
    double duration = 0.0;
};

struct StationSite {
    double latitude = 0.0;
    double longitude = 0.0;
    double altitude = 0.0;
};

struct TrackGeometry {
    double begin[3] = {0, 0, 0};  // unit vector B
    double end[3] = {0, 0, 0};    // unit vector E
    double arc_rad = 0.0;
    double lat_rad = 0.0;
    double lst_rad = 0.0;
    double begin_alt_rad = 0.0;
    double end_alt_rad = 0.0;
    double earth_radius_m = 0.0;    // N at the station's latitude
    double station_radius_m = 0.0;  // N plus the station's altitude
    double duration_s = 0.0;
    bool valid = false;
};

TrackGeometry MeteorTrackGeometry(const MeteorTrackInput& meteor, const StationSite& station);

// Whether a solar longitude lies in [begin, end], windows across 0 included.
bool InShowerWindow(double sol_begin, double sol_end, double lambda_deg);

ShowerMatch AssociateShower(const MeteorTrackInput& meteor, const StationSite& station, double max_radiant_sep_deg,
                            double height_weight);
// The same against another table (rows in priority order).
ShowerMatch AssociateShower(const MeteorTrackInput& meteor, const StationSite& station, double max_radiant_sep_deg,
                            double height_weight, const ShowerRecord* rows, std::size_t row_count);
