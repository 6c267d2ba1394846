#pragma once
// The sky geometry of the Radiants tab: stored tracks as great-circle arcs on
// a sinusoidal whole-sky map, associated tracks extended back towards their
// shower radiant, and one marker per shower. Built once per fetch; the view
// only projects the stored map points to pixels.
#include <cstdint>
#include <string>
#include <vector>

#include "store/meteor_rows.h"

struct SkyMapPoint {
    double x = 0;
    double y = 0;
};
using SkyPolyline = std::vector<SkyMapPoint>;
// One curve, split where it crosses RA 12 h (the map's left and right edge).
using SkyPolylineList = std::vector<SkyPolyline>;

struct RadiantSiteParams {
    double latitudeDeg = 0;
    double longitudeDeg = 0;
    double radiusDeg = 0;  // association radius
};

struct RadiantTrack {
    double eventTime = 0;
    int32_t showerState = -1;  // 1 associated with a code, 0 sporadic, -1 otherwise
    int32_t showerIauNo = -1;
    std::string showerCode;
    SkyPolylineList trackLines;
    SkyPolylineList backLines;  // begin point back to the foot
    SkyMapPoint foot;           // nearest point of the track's great circle to the radiant
    bool hasFoot = false;

    bool IsShown(bool showSporadic, bool showUnknown) const {
        if (showerState == 0) return showSporadic;
        if (showerState == -1) return showUnknown;
        return true;
    }
};

struct ShowerRadiantMark {
    int32_t showerIauNo = -1;
    std::string showerCode;
    double radiantRa = 0;
    double radiantDec = 0;
    double mapX = 0;
    double mapY = 0;
    SkyPolylineList circleLines;
};

struct RadiantTrackSet {
    std::vector<RadiantTrack> tracks;
    std::vector<ShowerRadiantMark> radiants;
    uint64_t skipped = 0;
    double firstTime = 0;
    double lastTime = 0;
    double firstSolarLongitude = 0;
    double lastSolarLongitude = 0;
};

RadiantTrackSet BuildRadiantTracks(const std::vector<MeteorTrackRow>& rows, const RadiantSiteParams& site);

// Sinusoidal equal-area map centred on RA 0, RA growing to the left.
SkyMapPoint ProjectSkyMap(double ra, double dec);
// Arc from unit vector `a` along unit tangent `t` over `angle`, at most a
// degree between samples.
SkyPolylineList GreatCircleArcPolylines(const double a[3], const double t[3], double angle);
// Closed small circle of angular `radius` around (ra, dec), 181 samples.
SkyPolylineList SmallCirclePolylines(double ra, double dec, double radius);
// Normalises `v`; ra in [0, 2pi). Returns dec.
double UnitVectorToRaDec(const double v[3], double& ra, double& dec);
bool IsValidSkyPosition(double ra, double dec);
