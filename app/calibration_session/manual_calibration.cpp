/*
 * Moves a calibration between the page's session and the database. Loading reads the row, its
 * stars and its matches in one database call, fills a scratch copy through LoadInto and puts it in
 * place at the end. Saving runs the other way: it checks the session against the configured
 * camera, normalises copies of pointing and distortion, builds a snapshot and a row with star and
 * match lists, and hands them to the state service. The configured camera and the in-memory store
 * are updated only after that save has succeeded.
 */
#include "app/calibration_session/manual_calibration.h"

#include "app/app_state.h"
#include "app/database_access.h"
#include "app/database_call.h"
#include "astro/calibration_store.h"
#include "astro/root_fingerprint.h"
#include "astro/skyfit_json.h"
#include "astro/time_coords.h"
#include "store/calibration_snapshot_rows.h"
#include "store/calibration_state_service.h"
#include "store/database.h"
#include "store/stored_refraction.h"
#include "records/error_out.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <exception>
#include <stdexcept>
#include <utility>

using nlohmann::json;

namespace {

// The session's site at the pointing's own moment (the session's when it has
// none), refracting as the pointing's fit did.
ProjectionContext ContextAt(ProjectionContext context, const SkyFitPointing& pointing) {
    // A reference time of 0 or less means the pointing has none, and the session's date then stays
    // in the context.
    if (pointing.ref_time_unix > 0.0) context.jd = UnixToJulianDate(pointing.ref_time_unix);
    return ContextForPointing(context, pointing);
}

// Reads the stored pointing and distortion over copies; throws on any fault
// so that an unreadable text is taken not at all. True when the pointing
// records its refraction flag.
bool ReadStoredModel(const std::string& text, SkyFitPointing& pointing, SkyFitDistortion& distortion) {
    // These arguments make a syntax error throw instead of giving back a discarded value; the
    // catch in LoadInto relies on that.
    const json root = json::parse(text, nullptr, true, false);
    bool recorded = false;
    auto p = root.find("pointing");
    if (root.is_object() && p != root.end() && p->is_object()) {
        ReadPointingValues(pointing, *p);
        recorded = p->contains("refraction");
    }
    auto d = root.find("distortion");
    if (root.is_object() && d != root.end() && d->is_object()) {
        ReadDistortionJson(distortion, *d);
        return recorded;
    }
    // Without a nested distortion object the flat keys are read, with type 0 and no parameters
    // when they are absent. A root that is not an object also ends up here, where value() throws.
    distortion.type = ReadInt32Json(root, "distortion_type", 0);
    distortion.params = root.value("distortion_params", std::vector<double>{});
    distortion.Normalize(0.0, 0.0);
    return recorded;
}

void LoadInto(CalibrationPageState& s, const CameraCalibration& row, const std::vector<CameraCalibrationStar>& stars,
              const std::vector<CameraCalibrationMatch>& matches) {
    // The row's size is taken only when the session has none; LoadActiveCalibration has already
    // compared two known sizes.
    if (s.width <= 0 || s.height <= 0) {
        s.width = row.image_width;
        s.height = row.image_height;
    }
    SkyFitSolution& l = s.solution;
    // The columns come first because params_json is read over copies of them: a text without a
    // pointing object keeps the pointing of the columns.
    ReadSolutionColumns(row, l);
    bool recorded = false;
    if (!row.params_json.empty()) {
        SkyFitPointing pointing = l.pointing;
        SkyFitDistortion distortion = l.distortion;
        try {
            recorded = ReadStoredModel(row.params_json, pointing, distortion);
            // Both are assigned only once the read has returned, so a text that fails halfway
            // leaves the pointing as the columns gave it.
            l.pointing = pointing;
            l.distortion = std::move(distortion);
        } catch (const std::exception& e) {
            // Never keep the previous session's distortion under this row.
            l.distortion = SkyFitDistortion{};
            l.distortion.Normalize(0.0, 0.0);
            spdlog::warn("LoadActiveCalibration: calibration {} params_json unreadable: {}", row.id, e.what());
        }
    }
    // Never the previous session's flag under this row.
    if (!recorded) l.pointing.refraction = UnrecordedRefraction(row);
    // Built after the refraction flag is settled, since ContextAt takes the pointing with that
    // flag. Without a date the normalisation gets a null context.
    const ProjectionContext context = ContextAt(s.proj_ctx, l.pointing);
    l.pointing.Normalize(context.jd > 0.0 ? &context : nullptr, 0.0, 0.0, &l.distortion);

    s.observations.clear();
    s.next_obs_id = 1;  // AdoptObservations below puts it above every stored id
    for (const CameraCalibrationStar& r : stars) {
        StarObservation o;
        o.id = r.obs_id;
        o.x = r.x;
        o.y = r.y;
        o.raw_x = r.raw_x;
        o.raw_y = r.raw_y;
        o.flux = r.flux;
        o.fwhm = r.fwhm;
        o.snr = r.snr;
        o.manual = r.manual != 0;
        o.locked = r.locked != 0;
        o.quality = r.quality;
        // The rows read here supply neither peak nor magnitude, so both get the fillers that the
        // session file reader also uses: 0 and 99.
        o.peak = 0.0;
        o.mag = 99.0;
        s.observations.push_back(o);
    }
    s.matches.clear();
    s.residuals.clear();
    for (const CameraCalibrationMatch& r : matches) {
        // Matches and residuals grow in step, so index i of one belongs to index i of the other.
        s.matches.push_back({r.obs_id, r.catalog_id, r.weight, r.residual_px, r.residual_arcsec});
        s.residuals.push_back({r.residual_dx, r.residual_dy, r.residual_px, r.residual_arcsec});
    }
    // Has to wait until observations and matches are both in place, because a renumbering rewrites
    // the ids in the matches as well.
    AdoptObservations(s);
    s.has_initial_guess = true;
}

// The result points into the configuration's own list, so it must not be kept across a change of
// that list. Null means that no camera has this id.
CameraConfig* ConfiguredCamera(std::int32_t id) {
    for (CameraConfig& camera : TheAppConfig.cameras) {
        if (camera.id == id) return &camera;
    }
    return nullptr;
}

}  // namespace

bool LoadActiveCalibration(CalibrationPageState& session, std::int32_t calibration_id, std::string* error) {
    // The page shows the reason; nothing is recorded or logged.
    const DatabaseCallResult loaded = CallDatabaseUnrecorded([&](DataBase& db) {
        const CameraCalibration row = db.GetCalibration(calibration_id);
        const bool sizeKnown = session.width > 0 && session.height > 0;
        // Sizes are compared only when session and row both know theirs: 1920x1080 against
        // 1280x720 throws, while 0x0 on either side passes.
        if (sizeKnown && row.image_width > 0 && row.image_height > 0 &&
            (row.image_width != session.width || row.image_height != session.height)) {
            throw std::runtime_error("calibration image dimensions do not match image");
        }
        const std::vector<CameraCalibrationStar> stars = db.GetCalibrationStars(calibration_id);
        const std::vector<CameraCalibrationMatch> matches = db.GetCalibrationMatches(calibration_id);
        // Filled on a scratch copy so that a failure leaves the session whole.
        CalibrationPageState scratch = session;
        LoadInto(scratch, row, stars, matches);
        session = std::move(scratch);
    });
    if (loaded.status == DatabaseCallStatus::kNoDatabase) return Fail(error, "no database");
    if (loaded.status == DatabaseCallStatus::kFailed) return Fail(error, loaded.error);
    if (error) error->clear();
    return true;
}

bool SaveSkyFitCalibration(const CalibrationPageState& session, std::int32_t camera_id, CalibrationStore* store,
                           CalibrationStateService* state, std::string* error) {
    if (!DataBaseInstance) return Fail(error, "no database");
    if (!store || !state) return Fail(error, "calibration persistence is unavailable");
    if (!session.solution.converged) return Fail(error, "no converged solution");
    const std::int32_t w = session.width;
    const std::int32_t h = session.height;
    if (w <= 0 || h <= 0) return Fail(error, "invalid calibration image dimensions");
    // An empty residual list is allowed and leaves the residual fields of the match rows as
    // constructed. Otherwise the counts must agree, since the two lists are paired by index below.
    if (!session.residuals.empty() && session.residuals.size() != session.matches.size()) {
        return Fail(error, "residual count does not match matches");
    }
    CameraConfig* configured = ConfiguredCamera(camera_id);
    if (!configured) return Fail(error, "camera not found");
    // Each side is checked alone and an unknown one accepts any value: a camera of 1920x0 takes a
    // session of 1920x1080 but refuses 1280x1080.
    if ((configured->width > 0 && configured->width != w) || (configured->height > 0 && configured->height != h)) {
        return Fail(error, "calibration image dimensions do not match camera");
    }
    try {
        const SkyFitSolution& l = session.solution;
        // The session is const and keeps its own values; the normalising happens on copies, which
        // then go into both the snapshot and the row.
        SkyFitDistortion distortion = l.distortion;
        distortion.Normalize(0.0, 0.0);
        SkyFitPointing pointing = l.pointing;
        const ProjectionContext context = ContextAt(session.proj_ctx, pointing);
        // The centre of the image is half its size, so 1920x1080 gives 960 and 540. The distortion
        // comes first because this step takes it as input.
        pointing.Normalize(context.jd > 0.0 ? &context : nullptr, w * 0.5, h * 0.5, &distortion);

        CalibrationSnapshot snapshot;
        snapshot.camera_id = camera_id;
        snapshot.width = w;
        snapshot.height = h;
        // The whole solution is copied, then its pointing and distortion are overlaid with the
        // normalised ones, so that the row made from the snapshot agrees with it.
        snapshot.solution = l;
        snapshot.solution.pointing = pointing;
        snapshot.solution.distortion = distortion;

        CameraCalibration row;
        row.camera_id = camera_id;
        ToCalibrationRow(snapshot, row);
        json params = json::object();
        params["pointing"] = WritePointingJson(pointing);
        // The flat keys repeat what the nested object holds; ReadStoredModel turns to them only
        // when there is no distortion object.
        params["distortion_type"] = distortion.type;
        params["distortion_params"] = distortion.params;
        params["distortion"] = WriteDistortionJson(distortion);
        row.params_json = params.dump();
        row.source_kind = "manual";

        std::vector<CameraCalibrationStar> stars;
        // Peak and magnitude are not written, so after a save and a load they come back as 0 and
        // 99.
        for (const StarObservation& o : session.observations) {
            CameraCalibrationStar r;
            r.obs_id = o.id;
            r.x = o.x;
            r.y = o.y;
            r.raw_x = o.raw_x;
            r.raw_y = o.raw_y;
            r.flux = o.flux;
            r.fwhm = o.fwhm;
            r.snr = o.snr;
            r.manual = o.manual ? 1 : 0;
            r.locked = o.locked ? 1 : 0;
            r.quality = o.quality;
            stars.push_back(r);
        }
        std::vector<CameraCalibrationMatch> matches;
        for (std::size_t i = 0; i < session.matches.size(); ++i) {
            const StarMatch& m = session.matches[i];
            CameraCalibrationMatch r;
            r.obs_id = m.obs_id;
            r.catalog_id = m.cat_id;
            r.weight = m.weight;
            if (i < session.residuals.size()) {
                r.residual_dx = session.residuals[i].dx;
                r.residual_dy = session.residuals[i].dy;
                r.residual_px = session.residuals[i].radial_err_px;
                r.residual_arcsec = session.residuals[i].angular_err_arcsec;
            }
            matches.push_back(r);
        }

        // A trial on a copy with id 0: an empty fingerprint marks a solution that cannot be
        // stored, and this finds it before the service is asked to write.
        CalibrationSnapshot probe = snapshot;
        probe.calibration_id = 0;
        if (ComputeRootFingerprint(probe).empty()) return Fail(error, "invalid calibration solution");

        // The service edits this copy, so a save that fails or throws leaves the configured camera
        // as it was.
        CameraConfig camera = *configured;
        CalibrationSnapshot saved;
        if (!state->SaveManualCalibration(camera, std::move(row), std::move(snapshot), stars, matches, &saved, error)) {
            return false;
        }
        // Only the calibration fields are copied back; the camera's other settings are not
        // touched.
        configured->calibEnabled = camera.calibEnabled;
        configured->activeCalibrationId = camera.activeCalibrationId;
        configured->calibRmsPx = camera.calibRmsPx;
        configured->calibCenterRa = camera.calibCenterRa;
        configured->calibCenterDec = camera.calibCenterDec;
        configured->calibRollDeg = camera.calibRollDeg;
        configured->calibScaleX = camera.calibScaleX;
        configured->calibScaleY = camera.calibScaleY;
        // Comes after the database save, so the store is not given a calibration that the database
        // refused. It takes the snapshot the service returned, not the one built here.
        store->Put(std::move(saved));
    } catch (const std::exception& e) {
        spdlog::error("SaveSkyFitCalibration: {}", e.what());
        return Fail(error, e.what());
    }
    if (error) error->clear();
    return true;
}
