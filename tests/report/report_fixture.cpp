/*
 * Makes a candidate row, its calibration and its event image for the report tests, all from one
 * known solution. MakeFixture writes the calibration as text, parses it back and uses that parsed
 * copy to project stars, paint the image and compute residuals, so the row and the picture agree.
 * Matched observations, matches and residuals are filled in step and share one index until
 * DetailsJson turns them into text. FixtureInput then passes the finished row to the report
 * builder, and IndependentProjection repeats the projection step by step for comparison.
 */
#include "report_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "astro/skyfit_json.h"
#include "astro/time_coords.h"
#include "catalog/bright_star_catalog.h"
#include "report/candidate_solution.h"
#include "report/report_input_builder.h"
#include "report/report_rules.h"
#include "imaging/codec.h"
#include "imaging/convert.h"
#include "tests/support/star_field.h"

using nlohmann::json;

namespace report_fixture {

namespace {

// The peak and the magnitude are left out, so a reader of this text sees the defaults for both.
json ObservationJson(const StarObservation& o) {
    return {{"id", o.id},          {"x", o.x},       {"y", o.y},     {"raw_x", o.raw_x},   {"raw_y", o.raw_y},
            {"flux", o.flux},      {"fwhm", o.fwhm}, {"snr", o.snr}, {"manual", o.manual}, {"locked", o.locked},
            {"quality", o.quality}};
}

}  // namespace

SkyFitSolution FixtureCalibration(int width, int height, const StationCfg& station) {
    const double ref_time = kEventTime - 1800.0;
    const ProjectionContext ref = EventContext(station, ref_time);
    SkyFitSolution s;
    // Turns an altitude of 62 and an azimuth of 200 degrees at the reference time into right
    // ascension and declination. The context must therefore be the one for ref_time, not for the
    // event.
    HorizontalToJ2000(ref.jd, ref.lat_rad, ref.lon_rad, true, 62.0 * astro::kDegToRad, 200.0 * astro::kDegToRad,
                      s.pointing.ra0_rad, s.pointing.dec0_rad);
    s.pointing.roll_rad = 0.35;
    s.pointing.pos_angle_ref_rad = 0.35;
    // The scale is in arcseconds per pixel and spreads 70 degrees over the width: 252000 / 1920 is
    // 131.25.
    s.pointing.scale_x = s.pointing.scale_y = 70.0 * 3600.0 / width;
    s.pointing.ref_time_unix = ref_time;
    s.distortion.type = 1;
    s.distortion.force_distortion_centre = true;
    s.distortion.equal_aspect = true;
    s.distortion.asymmetry_corr = false;
    s.distortion.params = {0.05};
    s.distortion.params_rev_x = {0.05};
    s.distortion.params_fwd_x = {-0.05};
    // Normalize receives the distortion, so its type, flags and coefficients have to be set before
    // this call.
    s.pointing.Normalize(&ref, width * 0.5, height * 0.5, &s.distortion);
    s.rms_px = 0.41;
    s.rms_arcsec = 0.41 * s.pointing.scale_x;
    s.inliers = 30;
    s.total = 40;
    s.converged = true;
    s.mag_lev = 12.5;
    return s;
}

// The calibration's context and the event's both come from here, so for one station they differ
// only in time.
ProjectionContext EventContext(const StationCfg& station, double event_time) {
    return SiteContext(station.latitude, station.longitude, event_time, true);
}

std::string DetailsJson(const std::vector<StarObservation>& observations, const std::vector<CatalogStar>& catalog,
                        const std::vector<AstrometryReportMatch>& matches, const std::vector<StarResidual>& residuals) {
    json doc = {{"observations", json::array()},
                {"catalog", json::array()},
                {"matches", json::array()},
                {"validation_flags", json::array()}};
    for (const StarObservation& o : observations) doc["observations"].push_back(ObservationJson(o));
    for (const CatalogStar& c : catalog)
        doc["catalog"].push_back({{"id", c.hr},
                                  {"name", c.name},
                                  {"ra", c.ra_rad},
                                  {"dec", c.dec_rad},
                                  {"mag", c.vmag},
                                  {"bv", c.bv},
                                  {"color", c.rgb}});
    for (std::size_t i = 0; i < matches.size(); ++i) {
        // Residuals pair with matches by position. A shorter residual list is allowed, and the
        // matches past its end are stored with a default residual.
        const StarResidual r = i < residuals.size() ? residuals[i] : StarResidual{};
        doc["matches"].push_back({{"obs_id", matches[i].obs_id},
                                  {"catalog_id", matches[i].catalog_id},
                                  {"weight", matches[i].weight},
                                  {"residual_dx", r.dx},
                                  {"residual_dy", r.dy},
                                  {"residual_px", r.radial_err_px},
                                  {"residual_arcsec", r.angular_err_arcsec}});
        doc["validation_flags"].push_back(i % 2);
    }
    return doc.dump();
}

Fixture MakeFixture(const std::string& folder, const std::string& name, const FixtureOptions& options) {
    Fixture f;
    const double cx = options.width * 0.5;
    const double cy = options.height * 0.5;
    const json stored = {{"root_fingerprint", kRootFingerprint},
                         {"solution", WriteSolutionJson(FixtureCalibration(options.width, options.height, f.station))}};
    f.candidate.solution_json = stored.dump();
    // What the report reads back is the truth every position is made from.
    f.solution = ParseCandidateSolution(f.candidate.solution_json);

    const ProjectionContext ctx = EventContext(f.station, kEventTime);
    SkyFitPointing event_pointing;
    // The stored pointing belongs to a moment 1800 seconds before the event. The sky turns by
    // about 7.5 degrees in that time, so stars must be projected with the pointing carried over to
    // the event time.
    RotatePointingToTime(f.solution.pointing, ctx, cx, cy, event_pointing, &f.solution.distortion);

    // The sky as the camera saw it, through the renderer shared with the
    // calibration tests; its positions must be the report's projections.
    star_field::StarFieldConfig config;
    config.width = options.width;
    config.height = options.height;
    config.solution = f.solution;
    config.projection = ctx;
    config.mag_limit = 6.0f;
    config.edge_margin = 40.0;
    // A fixed seed, so that repeated runs can give the same field.
    config.seed = 7;
    std::vector<star_field::TruthStar> truth = star_field::ProjectCatalog(config, GetBrightStarCatalog());
    // A smaller magnitude means a brighter star, so ascending order lets the match limit below
    // keep the brightest ones. The stable sort leaves stars of equal magnitude in their projected
    // order, which keeps the ids assigned below repeatable.
    std::stable_sort(truth.begin(), truth.end(),
                     [](const star_field::TruthStar& a, const star_field::TruthStar& b) { return a.vmag < b.vmag; });
    // The projected stars carry only the catalogue number as their id, so this map leads back to
    // the full row. If a number occurred twice, the later row would win.
    std::map<int32_t, CatalogStar> by_hr;
    const CatalogView view = GetBrightStarCatalog();
    for (std::size_t i = 0; i < view.count; ++i) by_hr[view.stars[i].hr] = view.stars[i];

    std::vector<StarObservation> observations;
    std::vector<CatalogStar> catalog;
    std::vector<AstrometryReportMatch> matches;
    std::vector<StarResidual> residuals;
    const double scale = (f.solution.pointing.scale_x + f.solution.pointing.scale_y) * 0.5;
    for (std::size_t i = 0; i < truth.size(); ++i) {
        const CatalogStar& star = by_hr.at(truth[i].id);
        catalog.push_back(star);
        // Stars past the matched ones stay in the catalogue list unmatched.
        if (int(matches.size()) >= options.max_matches) continue;
        ReportPoint q;
        ProjectCatalogStarToPixel(star, f.solution, event_pointing, ctx, cx, cy, q.x, q.y);
        StarObservation o;
        // Each pass before the limit adds one match, so i is also the index into the match and
        // residual lists. With 40 matches the ids run from 100 to 139, clear of the 9000 used
        // below.
        o.id = int32_t(100 + i);
        // What the star extraction would have measured: near, not on, the truth.
        o.x = truth[i].x + 0.4 * std::sin(1.7 * double(i));
        // The offsets depend only on i and reach at most 0.4 in x and 0.3 in y, so a measured
        // position is never more than 0.5 pixels from the truth. The first star gets 0 and 0.3.
        o.y = truth[i].y + 0.3 * std::cos(2.3 * double(i));
        o.raw_x = std::round(o.x);
        o.raw_y = std::round(o.y);
        o.flux = truth[i].flux;
        o.peak = truth[i].peak;
        o.fwhm = 3.0;
        o.snr = truth[i].snr;
        o.quality = 0.9f;
        observations.push_back(o);
        StarResidual r;
        // The sign is projected minus measured. q comes from the program's own projection rather
        // than from truth[i], so the residual is what the report would compute itself.
        r.dx = q.x - o.x;
        r.dy = q.y - o.y;
        r.radial_err_px = std::hypot(r.dx, r.dy);
        // Converts with the mean of the two axis scales: at 131.25 arcseconds per pixel, 0.3
        // pixels is 39.375 arcseconds.
        r.angular_err_arcsec = scale * r.radial_err_px;
        residuals.push_back(r);
        matches.push_back({o.id, star.hr, 1.0, r.radial_err_px, r.angular_err_arcsec});
    }
    // A detection without a catalogue partner.
    StarObservation stray;
    // Appended after the loop, so the observations number one more than the matches and the shared
    // indices stay intact. In a 1920 by 1080 frame it sits at (576, 756).
    stray.id = 9000;
    stray.x = options.width * 0.3;
    stray.y = options.height * 0.7;
    stray.fwhm = 40.0;
    observations.push_back(stray);

    f.event_path = folder + "/" + name + ".png";
    // A given source wins over write_png, even when that is false. copy_file throws if the target
    // already exists, so each fixture in a folder needs its own name.
    if (!options.png_source.empty()) {
        std::filesystem::copy_file(options.png_source, f.event_path);
    } else if (options.write_png) {
        const Image gray = star_field::PaintStars(config, truth);
        // The cast raises only the first byte, blue, of the leftmost pixel in each row. The sum is
        // capped before narrowing, as 250 + 9 would otherwise wrap to 3.
        if (options.bgr) {
            Image bgr(gray.width, gray.height, ImageFormatBgr24);
            GrayToBgr(gray.data, size_t(gray.stride), gray.width, gray.height, bgr.data, size_t(bgr.stride));
            // A faint colour cast, so that channel order shows.
            for (uint64_t y = 0; y < bgr.height; ++y) bgr.Row(y)[0] = uint8_t(std::min(255, bgr.Row(y)[0] + 9));
            WritePng(f.event_path, bgr);
        } else {
            WritePng(f.event_path, gray);
        }
    }

    CameraAutoCalibrationCandidate& c = f.candidate;
    c.id = kCandidateId;
    c.night_id = kNightId;
    c.camera_id = 1;
    c.event_id = 77;
    c.event_time = kEventTime;
    c.image_path = f.event_path;
    c.image_width = options.width;
    c.image_height = options.height;
    // The partnerless detection is included here, so this is match_count plus one.
    c.detected_star_count = int32_t(observations.size());
    c.match_count = int32_t(matches.size());
    c.status = "Qualified";
    c.quality_json = R"({"accepted":true,"background_mad":2.0,"background_median":20.0,"masked_fraction":0.0,)"
                     R"("reason":"none","saturated_fraction":0.0})";
    c.details_json = DetailsJson(observations, catalog, matches, residuals);
    return f;
}

AstrometryReportInput FixtureInput(const Fixture& fixture) {
    AstrometryReportInput input;
    std::string error;
    BuildAstrometryReportInput(fixture.station, fixture.candidate, kNightId, kRootFingerprint, &input, &error);
    return input;
}

bool IndependentProjection(const AstrometryReportInput& input, const CatalogStar& star, double& x, double& y) {
    const double cx = input.image_width / 2.0;
    const double cy = input.image_height / 2.0;
    const ProjectionContext ctx = EventContext(input.station, input.event_time);
    SkyFitPointing pointing;
    RotatePointingToTime(input.solution.pointing, ctx, cx, cy, pointing, &input.solution.distortion);
    double ix = 0.0;
    double iy = 0.0;
    if (!ProjectJ2000ToPixel(pointing, ctx, star.ra_rad, star.dec_rad, cx, cy, ix, iy)) return false;
    double ox = ix - cx;
    double oy = iy - cy;
    // Distort works in place on offsets from the image centre, not on pixel positions. That is why
    // the centre is subtracted before the call and added back after it. When the projection fails,
    // the function has already returned with x and y unchanged.
    input.solution.distortion.Distort(cx, cy, ox, oy);
    x = cx + ox;
    y = cy + oy;
    return true;
}

bool WritePng(const std::string& path, const Image& image) {
    const std::vector<uint8_t> bytes =
        EncodeImage(image.data, image.stride, image.width, image.height, image.format, ImageFilePng, 7);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = !bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing flushes buffered data and can itself fail, for example on a full disk, so its result
    // counts. It stands first because testing ok first would skip the close after a short write
    // and leak the handle.
    return std::fclose(f) == 0 && ok;
}

}  // namespace report_fixture
