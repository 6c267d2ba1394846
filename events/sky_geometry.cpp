/*
 * Turns a meteor's pixel track into sky positions and derives its angular speed, magnitude and
 * shower from them. The camera's stored calibration is rotated to the event time and wrapped in an
 * EventSkyProjector, which converts both track ends. Speed and shower association read those
 * converted ends, so the projection has to come first. All checks that can refuse the event run
 * before the meteor is changed.
 */
#include "events/sky_geometry.h"

#include <cmath>

#include "records/app_config.h"
#include "astro/calibration_store.h"
#include "astro/meteor_shower.h"
#include "astro/projection.h"
#include "astro/time_coords.h"

using Simd::Motion::Detector::Meteor;

// Lens distortion is removed first, on offsets from the image centre, because the pointing model
// expects undistorted pixels. Refraction comes last since it acts on sky coordinates. The
// distortion comes from the fitted solution, the pointing from the copy rotated to the event time.
void EventSkyProjector::PixelToSky(double x, double y, double& ra, double& dec) const {
    double dx = x - cx_, dy = y - cy_;
    solution_.distortion.Undistort(cx_, cy_, dx, dy);
    pointing_.PixelToSky(cx_ + dx, cy_ + dy, cx_, cy_, ra, dec);
    if (context_.refraction) CorrectForRefraction(context_.jd, context_.lat_rad, context_.lon_rad, ra, dec);
}

bool ComputeEventSkyGeometry(Meteor& meteor, const CalibrationStore* store, const AppConfig* config,
                             const Image& event_image) {
    if (!event_image.data || !config || meteor.camid < 0 || !store || !std::isfinite(meteor.eventTime) ||
        meteor.eventTime <= 0.0)
        return false;
    const std::shared_ptr<const CalibrationSnapshot> snapshot = store->Get(meteor.camid);
    if (!snapshot || snapshot->width <= 0 || snapshot->height <= 0) return false;
    // The centre and distortion are in pixels of the calibrated frame size, so an image of another
    // size cannot use them.
    if (static_cast<uint64_t>(snapshot->width) != event_image.width ||
        static_cast<uint64_t>(snapshot->height) != event_image.height)
        return false;
    const SkyFitSolution& solution = snapshot->solution;
    if (!solution.converged || solution.pointing.scale_x <= 0.0 || solution.pointing.scale_y <= 0.0) return false;

    const double cx = static_cast<double>(event_image.width) * 0.5;
    const double cy = static_cast<double>(event_image.height) * 0.5;
    // Refraction only as the calibration was fitted: a pointing fitted on true
    // places would otherwise lose R(centre) - R(point) of altitude.
    const ProjectionContext context = SiteContext(config->station.latitude, config->station.longitude, meteor.eventTime,
                                                  solution.pointing.refraction);
    SkyFitPointing pointing;
    // The fitted pointing holds for its own reference time, and the sky turns by about 15 degrees
    // an hour, so it must be brought to the event time.
    RotatePointingToTime(solution.pointing, context, cx, cy, pointing, &solution.distortion);

    const EventSkyProjector projector(cx, cy, solution, pointing, context);
    projector.PixelToSky(meteor.beginX, meteor.beginY, meteor.beginRa, meteor.beginDec);
    projector.PixelToSky(meteor.endX, meteor.endY, meteor.endRa, meteor.endDec);

    if (meteor.duration > 0.0) {
        // Great-circle distance: a track across RA 0 keeps its true length.
        const double length = AngularSeparation(meteor.beginRa, meteor.beginDec, meteor.endRa, meteor.endDec);
        // Radians become degrees and then arcseconds per second: 10 degrees in 2 seconds gives
        // 18000. Without a positive duration the speed keeps its earlier value.
        meteor.speed = length * 57.29577951308232 * 3600.0 / meteor.duration;
    }

    if (solution.photom_valid && !meteor.trajectory.empty()) {
        const Simd::Motion::Detector::TrajectoryPoint* brightest = nullptr;
        // Only positive sums qualify and the earliest wins a tie. If there are none, the magnitude
        // is left alone.
        for (const auto& point : meteor.trajectory)
            if (point.bsum > 0 && (!brightest || point.bsum > brightest->bsum)) brightest = &point;
        if (brightest) {
            // The distance from the centre goes in with the vignetting coefficient, as the same
            // light gives a smaller sum towards the corners.
            const double dx = static_cast<double>(brightest->point.x) - cx;
            const double dy = static_cast<double>(brightest->point.y) - cy;
            meteor.magnitude = PhotometricMagnitude(brightest->bsum, std::sqrt(dx * dx + dy * dy), solution.mag_lev,
                                                    solution.vignetting_coeff);
        }
    }

    MeteorTrackInput track;
    track.beginRa = meteor.beginRa;
    track.beginDec = meteor.beginDec;
    track.endRa = meteor.endRa;
    track.endDec = meteor.endDec;
    track.eventTime = meteor.eventTime;
    track.duration = meteor.duration;
    StationSite site;
    site.latitude = config->station.latitude;
    site.longitude = config->station.longitude;
    site.altitude = config->station.altitude;
    const ShowerMatch match = AssociateShower(track, site, static_cast<double>(config->showerMaxRadiantSepDeg),
                                              static_cast<double>(config->showerScoreHeightWeight));
    // Every shower field is overwritten from the match, so no earlier result remains. The return
    // value reports the geometry and does not tell whether a shower was found.
    meteor.showerState = match.state;
    meteor.showerIauNo = match.iau_number;
    meteor.showerCode = match.code;
    meteor.showerScore = match.score;
    meteor.showerSol = match.solar_longitude_deg;
    meteor.showerRadiantSep = match.separation_deg;
    meteor.showerRadiantRa = match.radiant_ra_rad;
    meteor.showerRadiantDec = match.radiant_dec_rad;
    return true;
}
