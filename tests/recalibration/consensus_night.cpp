/*
 * Produces night-consensus inputs whose right answer is known in advance. Base fixes the
 * calibration at the start of the night, MountedSolution carries it to an event time and turns it,
 * and Candidate adds solve figures to the result. All of them take the sky from ContextAt, so a
 * candidate differs from the base only by the turn asked for.
 */
#include "consensus_night.h"

#include "astro/time_coords.h"

namespace consensus_night {

StationCfg Station() {
    StationCfg station;
    station.latitude = 40.0f;
    station.longitude = 116.0f;
    station.altitude = 50.0f;
    return station;
}

ProjectionContext ContextAt(double unix_time) {
    const StationCfg s = Station();
    return SiteContext(s.latitude, s.longitude, unix_time, true);
}

CalibrationSnapshot Base() {
    CalibrationSnapshot base;
    base.camera_id = 1;
    base.calibration_id = 7;
    base.width = kWidth;
    base.height = kHeight;
    base.root_fingerprint = "0123456789abcdef";
    SkyFitSolution& s = base.solution;
    const ProjectionContext c = ContextAt(kNightStart);
    double ra = 0.0;
    double dec = 0.0;
    // The axis points at altitude 60 and azimuth 100 degrees as the night starts, turned into the
    // J2000 direction that a solution stores.
    HorizontalToJ2000(c.jd, c.lat_rad, c.lon_rad, true, 60.0 * astro::kDegToRad, 100.0 * astro::kDegToRad, ra, dec);
    s.pointing.ra0_rad = ra;
    s.pointing.dec0_rad = dec;
    s.pointing.roll_rad = s.pointing.pos_angle_ref_rad = 0.3;
    s.pointing.scale_x = s.pointing.scale_y = 150.0;
    s.pointing.ref_time_unix = kNightStart;
    // Comes after the other pointing fields are set, since it works on the whole pointing together
    // with the distortion.
    s.pointing.Normalize(&c, kWidth * 0.5, kHeight * 0.5, &s.distortion);
    s.rms_px = 0.4;
    s.rms_arcsec = 60.0;
    s.converged = true;
    return base;
}

SkyFitSolution MountedSolution(const CalibrationSnapshot& base, double event_time, double roll_turn, double dec_turn) {
    SkyFitSolution s = base.solution;
    // Carrying the pointing to the event time first removes the sky's own rotation, so a turn of 0
    // means the mount did not move.
    RotatePointingToTime(base.solution.pointing, ContextAt(event_time), kWidth * 0.5, kHeight * 0.5, s.pointing,
                         &s.distortion);
    // Both angles get the same wrapped value, as in Base.
    s.pointing.roll_rad = s.pointing.pos_angle_ref_rad = WrapPi(s.pointing.roll_rad + roll_turn);
    s.pointing.dec0_rad += dec_turn;
    s.pointing.ref_time_unix = event_time;  // as the solve stores it
    return s;
}

NightConsensusCandidate Candidate(const CalibrationSnapshot& base, int id, int event_id, double event_time,
                                  double roll_turn, double validation_rms) {
    NightConsensusCandidate c;
    c.id = id;
    c.event_id = event_id;
    c.event_time = event_time;
    c.image_width = base.width;
    c.image_height = base.height;
    c.solution = MountedSolution(base, event_time, roll_turn);
    c.root_fingerprint = base.root_fingerprint;
    EventSolveFigures& f = c.figures;
    // The counts must nest: 40 eligible, 30 matched, 25 inliers. Cell 0 carries the full totals.
    f.eligible_star_count = f.cell_eligible_counts[0] = 40;
    f.match_count = f.cell_matched_counts[0] = 30;
    f.inlier_count = 25;
    f.grid_cell_count = 6;
    f.inlier_ratio = 25.0 / 30.0;
    f.validation_rms_px = validation_rms;
    // The multiples keep rms, p90 and maximum in rising order, such as 0.5, 1.0 and 1.5.
    f.validation_p90_px = validation_rms * 2.0;
    f.validation_max_px = validation_rms * 3.0;
    return c;
}

}  // namespace consensus_night
