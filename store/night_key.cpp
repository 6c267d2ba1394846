/*
 * Finds the local date of the evening that opened the dark period around a given instant. NightKey
 * refuses unusable input, asks for the sun's altitude at that instant, and goes on only when it is
 * at or below the limit. It then walks calendar dates from newest to oldest, keeps the latest dusk
 * not after the instant, and formats that dusk's local date. Dates are handled as whole day counts
 * from 1970-01-01 and become year, month and day just for the sun functions and the text.
 */
#include "store/night_key.h"

#include "astro/sun.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr double kDayNightAltitudeDeg = -18.0;
constexpr double kLatestUnixSecond = 4294967295.0;  // the sun functions take 32-bit seconds
// The evening is sought from the day after the local date back 371 days.
constexpr int kNewestOffsetDays = 1;
// More than a year back, so a dark period lasting months still reaches the dusk that opened it.
constexpr int kOldestOffsetDays = -371;

// Rounds down where C++ division truncates: -1 by 86400 gives -1, not 0, which keeps local times
// before 1970 on the right day.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

int64_t LocalDayNumber(double time, double utcOffsetHours) {
    const auto localSeconds = static_cast<int64_t>(std::floor(time + utcOffsetHours * 3600.0));
    return FloorDiv(localSeconds, 86400);
}

bool UsableStation(const StationCfg& station) {
    const double lat = station.latitude;
    const double lon = station.longitude;
    const double offset = station.utcoffset;
    return std::isfinite(lat) && lat >= -90.0 && lat <= 90.0 && std::isfinite(lon) && lon >= -180.0 && lon <= 180.0 &&
           std::isfinite(station.altitude) && std::isfinite(offset) && offset > -24.0 && offset < 24.0;
}

std::string KeyText(const CivilDate& date) {
    char buffer[11];
    const int written =
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year), date.month, date.day);
    // A year above 9999 needs more than ten characters and yields an empty text.
    if (written != 10) return {};
    return std::string(buffer, 10);
}

}  // namespace

// Years run from March here, so a leap day falls last. Day 0 gives era 4, yoe 369, doy 306 and mp
// 10, hence 1970-01-01.
CivilDate CivilFromDays(int64_t days) {
    const int64_t z = days + 719468;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    CivilDate date;
    date.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    date.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    date.year = yoe + era * 400 + (date.month <= 2 ? 1 : 0);
    return date;
}

int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    const int64_t y = year - (month <= 2 ? 1 : 0);
    const int64_t era = FloorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t m = month;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

NightKeyResult NightKey(double time, const StationCfg& station) {
    NightKeyResult result;
    if (!std::isfinite(time) || time <= 0.0 || time > kLatestUnixSecond) return result;
    if (!UsableStation(station)) return result;

    const double latitude = station.latitude;
    const double offset = station.utcoffset;
    double longitude = std::fmod(static_cast<double>(station.longitude) + 180.0, 360.0);
    if (longitude < 0.0) longitude += 360.0;
    longitude -= 180.0;

    double azimuth = 0.0;
    double altitude = 0.0;
    SunAltAzAtTime(UnixSecondsModulo32(time), latitude, longitude, azimuth, altitude);
    if (!std::isfinite(altitude) || altitude > kDayNightAltitudeDeg) return result;
    result.in_night = true;

    const int64_t localDay = LocalDayNumber(time, offset);
    bool found = false;
    double evening = 0.0;
    // Dusk is in UTC hours: at offset -10, 19:30 local is 05:30 UTC on the next date, hence the
    // start one day ahead.
    for (int offsetDays = kNewestOffsetDays; offsetDays >= kOldestOffsetDays; --offsetDays) {
        const int64_t dayNumber = localDay + offsetDays;
        const CivilDate date = CivilFromDays(dayNumber);
        double transit = 0.0;
        double dawn = 0.0;
        double dusk = 0.0;
        SunTwilightForDate(static_cast<int32_t>(date.year), static_cast<int32_t>(date.month),
                           static_cast<int32_t>(date.day), latitude, longitude, transit, dawn, dusk);
        if (!std::isfinite(dusk)) continue;
        const double t = static_cast<double>(dayNumber) * 86400.0 + dusk * 3600.0;
        // Newest dates come first, so a tie keeps the newer one.
        if (t <= time && (!found || t > evening)) {
            evening = t;
            found = true;
        }
    }

    // The dusk's UTC date may differ from its local one, so the offset is applied again; without a
    // dusk the instant's own local date serves.
    const int64_t keyDay = found ? static_cast<int64_t>(std::floor((evening + offset * 3600.0) / 86400.0)) : localDay;
    result.key = KeyText(CivilFromDays(keyDay));
    return result;
}
