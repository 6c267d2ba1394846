#pragma once

// Time and coordinate formulas shared by projection, calibration and the
// shower association. Angles are radians (SolarLongitude: degrees); times are
// Julian dates; Unix seconds are taken as the time scale, no leap seconds.

namespace astro {
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kDegToRad = kPi / 180.0;
constexpr double kRadToDeg = 180.0 / kPi;
constexpr double kArcsecToRad = 4.84813681109536e-6;
constexpr double kJ2000 = 2451545.0;
constexpr double kUnixEpochJd = 2440587.5;
}  // namespace astro

double UnixToJulianDate(double unix_seconds);
double JulianDateToUnix(double jd);

double GreenwichSiderealAngle(double jd);
double LocalSiderealAngle(double jd, double lon_rad);

void Nutation(double jd, double& dpsi_rad, double& deps_rad);
void PrecessEquatorial(double jd_from, double jd_to, double& ra_rad, double& dec_rad);

void EquatorialToHorizontal(double ra_rad, double dec_rad, double lat_rad, double lst_rad, double& alt_rad,
                            double& az_rad);
void HorizontalToEquatorial(double alt_rad, double az_rad, double lat_rad, double lst_rad, double& ra_rad,
                            double& dec_rad);

void J2000ToHorizontal(double jd, double lat_rad, double lon_rad, bool refraction, double ra_rad, double dec_rad,
                       double& alt_rad, double& az_rad);
void HorizontalToJ2000(double jd, double lat_rad, double lon_rad, bool refraction, double alt_rad, double az_rad,
                       double& ra_rad, double& dec_rad);

// J2000 coordinates of the place where the star is seen through the air.
void RefractJ2000(double jd, double lat_rad, double lon_rad, double& ra_rad, double& dec_rad);
// The true position whose refracted place is the input; RA comes back in [0, 2pi).
void CorrectForRefraction(double jd, double lat_rad, double lon_rad, double& ra_rad, double& dec_rad);

double AngularSeparation(double ra1_rad, double dec1_rad, double ra2_rad, double dec2_rad);
// Apparent solar longitude in degrees, [0, 360).
double SolarLongitude(double jd);

// Atmospheric refraction in arcminutes for a true altitude in degrees;
// constant below -0.5 degrees.
double RefractionArcmin(double true_alt_deg);

// Angle moved by whole turns into [0, 2pi).
double WrapTwoPi(double angle_rad);
