// Calibration rows from snapshots and snapshots from rows.
#include "store/calibration_snapshot_rows.h"

#include "astro/projection.h"
#include "astro/root_fingerprint.h"
#include "astro/skyfit_json.h"
#include "astro/time_coords.h"
#include "records/error_out.h"
#include "store/stored_refraction.h"

#include <nlohmann/json.hpp>

#include <exception>

using nlohmann::json;

namespace {

// Reads the row's params_json over the column-built solution; true when its
// pointing records the refraction flag. Throws the JSON library's exceptions.
bool ReadParamsJson(const std::string& text, SkyFitSolution& solution) {
    // Exceptions are enabled, so malformed text throws and ParseCalibrationSnapshot turns it into
    // its error text.
    const json root = json::parse(text, nullptr, true, false);
    const json* s = &root;
    // Accepts the solution either wrapped in a "solution" object or at the top level, which is how
    // ToCalibrationRow writes it. s points into root, so root has to outlive it.
    if (root.is_object()) {
        auto it = root.find("solution");
        if (it != root.end() && it->is_object()) s = &*it;
    }
    bool recorded = false;
    if (s->is_object()) {
        auto p = s->find("pointing");
        if (p != s->end() && p->is_object()) {
            ReadPointingValues(solution.pointing, *p);
            // Tests for the key and not its value: a stored false still counts as recorded and
            // keeps the caller from substituting a default.
            recorded = p->contains("refraction");
        }
        auto d = s->find("distortion");
        // A distortion object ends the reading here, so the older flat keys below are ignored when
        // both are present.
        if (d != s->end() && d->is_object()) {
            solution.distortion.ReadJson(*d);
            return recorded;
        }
    }
    // Rows written before the distortion object existed.
    solution.distortion.type = ReadInt32Json(*s, "distortion_type", 0);
    // A missing key gives an empty list. On a value that is not an object, value() throws, so
    // params_json holding a bare number or array is rejected.
    solution.distortion.params = s->value("distortion_params", std::vector<double>{});
    solution.distortion.Normalize(0.0, 0.0);
    return recorded;
}

}  // namespace

// The pointing is written twice, to the columns and to params_json. ParseCalibrationSnapshot reads
// the columns first and the JSON over them, so both must come from the same snapshot or the
// columns would disagree with what is loaded.
void ToCalibrationRow(const CalibrationSnapshot& snapshot, CameraCalibration& row) {
    const SkyFitSolution& l = snapshot.solution;
    const SkyFitPointing& p = l.pointing;
    row.model = DistortionModelName(l.distortion.type);
    row.rms_px = l.rms_px;
    row.rms_arcsec = l.rms_arcsec;
    row.center_ra = p.ra0_rad;
    row.center_dec = p.dec0_rad;
    row.roll_deg = p.roll_rad * 180.0 / astro::kPi;
    row.scale_x = p.scale_x;
    row.scale_y = p.scale_y;
    row.ref_time = p.ref_time_unix;
    row.inliers = l.inliers;
    row.total = l.total;
    json params = json::object();
    params["pointing"] = PointingJsonObject(p);
    params["distortion"] = WriteDistortionJson(l.distortion);
    row.params_json = params.dump();
    row.mag_lev = l.mag_lev;
    row.vignetting_coeff = l.vignetting_coeff;
    row.mag_lev_stddev = l.mag_lev_stddev;
    row.gamma_est = l.gamma_est;
    row.color_term = l.color_term;
    row.photom_valid = l.photom_valid ? 1 : 0;
    row.image_width = snapshot.width;
    row.image_height = snapshot.height;
}

void ReadSolutionColumns(const CameraCalibration& row, SkyFitSolution& s) {
    s.pointing.ra0_rad = row.center_ra;
    s.pointing.dec0_rad = row.center_dec;
    // Undoes the conversion in ToCalibrationRow: 90 degrees becomes about 1.5708 radians.
    s.pointing.roll_rad = row.roll_deg * astro::kPi / 180.0;
    s.pointing.scale_x = row.scale_x;
    s.pointing.scale_y = row.scale_y;
    s.pointing.ref_time_unix = row.ref_time;
    s.rms_px = row.rms_px;
    s.rms_arcsec = row.rms_arcsec;
    s.inliers = row.inliers;
    s.total = row.total;
    // The row has no column for convergence; a stored calibration is taken as converged.
    s.converged = true;
    s.mag_lev = row.mag_lev;
    s.vignetting_coeff = row.vignetting_coeff;
    s.mag_lev_stddev = row.mag_lev_stddev;
    s.gamma_est = row.gamma_est;
    s.color_term = row.color_term;
    s.photom_valid = row.photom_valid != 0;
}

// The id, created_at and root_fingerprint stay at their defaults. An empty fingerprint is allowed
// because the row is not automatic, and ParseCalibrationSnapshot then computes one from the
// solution.
CameraCalibration MakeConfigImportCalibration(const CameraConfig& camera, const CalibrationSnapshot& snapshot) {
    CameraCalibration row;
    row.camera_id = camera.id;
    ToCalibrationRow(snapshot, row);
    row.auto_generated = 0;
    row.parent_calibration_id = -1;
    row.source_kind = "config_import";
    row.source_event_id = -1;
    return row;
}

// Settles the image size, then layers the columns, the JSON and the refraction flag into a local
// snapshot before normalising and validating it. Moving it to out comes last, which is what keeps
// out unchanged on failure.
bool ParseCalibrationSnapshot(const CameraCalibration& row, const CameraConfig& camera, const StationCfg& station,
                              CalibrationSnapshot& out, std::string* error) {
    if (row.camera_id != camera.id) {
        SetError(error, "calibration camera mismatch");
        return false;
    }
    int32_t w = row.image_width;
    int32_t h = row.image_height;
    // A zero width is accepted only together with a zero height, and the pair means the size was
    // not recorded. So 0x0 takes the camera's size, 0x1080 fails here, and 1920x0 fails at the
    // next check.
    if (w == 0) {
        if (h != 0) {
            SetError(error, "invalid calibration image dimensions");
            return false;
        }
        w = camera.width;
        h = camera.height;
    }
    if (w <= 0 || h <= 0) {
        SetError(error, "invalid calibration image dimensions");
        return false;
    }
    // A camera dimension of 0 or less is unknown and is not compared. A 1280x720 row fails against
    // a 1920x1080 camera.
    if ((camera.width > 0 && w != camera.width) || (camera.height > 0 && h != camera.height)) {
        SetError(error, "calibration image dimensions do not match camera");
        return false;
    }

    CalibrationSnapshot n;
    n.camera_id = camera.id;
    n.calibration_id = row.id;
    n.width = w;
    n.height = h;
    SkyFitSolution& s = n.solution;
    ReadSolutionColumns(row, s);

    bool recorded = false;
    if (row.params_json.empty()) {
        s.distortion.Normalize(0.0, 0.0);
    } else {
        try {
            recorded = ReadParamsJson(row.params_json, s);
        } catch (const std::exception& e) {
            SetError(error, e.what());
            return false;
        }
    }
    // The flag has to be settled before the pointing is handed to normalisation.
    if (!recorded) s.pointing.refraction = UnrecordedRefraction(row);

    // The image centre is passed in pixels, 960 and 540 for 1920x1080. Dividing by 2.0 keeps the
    // half pixel of an odd size: 1281 gives 640.5.
    NormalizeStoredPointing(s.pointing, station.latitude, station.longitude, w / 2.0, h / 2.0, &s.distortion);

    if (!IsValidCalibrationSolution(s)) {
        SetError(error, "invalid calibration solution");
        return false;
    }
    // An automatic calibration descends from another one, so its root cannot be worked out from
    // its own solution. Other rows may serve as their own root.
    if (row.auto_generated != 0 && row.root_fingerprint.empty()) {
        SetError(error, "automatic calibration has no root lineage");
        return false;
    }
    // The fingerprint is computed from the whole snapshot, so this must follow the reading and
    // normalising above.
    n.root_fingerprint = row.root_fingerprint.empty() ? ComputeRootFingerprint(n) : row.root_fingerprint;
    out = std::move(n);
    SetError(error, "");
    return true;
}
