#pragma once

#include <cstdint>

// A small solar ephemeris: the sun's place for a station and the times at
// which it crosses an altitude. Degrees at the interfaces, hours of UT for
// crossing times (counted from 0 h UT of the day).

// A moment as the Julian date of 0 h UT of its day plus the elapsed part of the day.
struct SunDayTime {
    double jd0 = 0.0;
    double fraction = 0.0;
};

// Unix seconds are taken modulo 2^32.
SunDayTime SunDayFromUnix(std::uint32_t unix_seconds);
// A time in seconds as the sun functions take it: whole seconds (rounded down)
// modulo 2^32, so any finite time has its defined value; not finite gives 0.
std::uint32_t UnixSecondsModulo32(double unix_seconds);
SunDayTime SunDayFromDate(std::int32_t year, std::int32_t month, std::int32_t day);

// Apparent right ascension (-180..180) and declination, T in Julian centuries since J2000.0.
void SunEquatorial(double T, double& ra_deg, double& dec_deg);

// Azimuth from north through east, (0, 360]; altitude with refraction.
void SunHorizontalAt(const SunDayTime& day, double lat_deg, double lon_deg, double& az_deg, double& alt_deg);
void SunAltAzAtTime(std::uint32_t unix_seconds, double lat_deg, double lon_deg, double& az_deg, double& alt_deg);

// Transit, dawn and dusk through altitude h0 for the day of jd0; dawn and dusk
// are NaN when the sun never crosses h0 that day. Returns dawn.
double SunCrossingTimes(const SunDayTime& day, double lat_deg, double lon_deg, double& transit, double& dawn,
                        double& dusk, double h0_deg, int passes);
double SunCrossingsForDate(std::int32_t year, std::int32_t month, std::int32_t day, double lat_deg, double lon_deg,
                           double& transit, double& dawn, double& dusk, double h0_deg, int passes);

// Civil twilight (-6 degrees) of the UTC day containing the moment.
double SunTwilightForTime(std::uint32_t unix_seconds, double lat_deg, double lon_deg, double& transit, double& dawn,
                          double& dusk);
// Astronomical twilight (-18 degrees) of a calendar date.
double SunTwilightForDate(std::int32_t year, std::int32_t month, std::int32_t day, double lat_deg, double lon_deg,
                          double& transit, double& dawn, double& dusk);
