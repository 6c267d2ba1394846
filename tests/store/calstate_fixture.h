/*
 * Builds calibration test data in layers and runs it through a service on a real database. A base
 * solution feeds the manual row and its snapshot; a shifted copy of it, wrapped with the root
 * fingerprint, becomes a candidate's payload. A test adds a camera, saves a calibration, opens a
 * night from the returned snapshot and then records candidates, in that order, since each step
 * needs ids made by the one before. The service and the direct row reads share one database, so a
 * test can check what a call really stored.
 */
#pragma once
// A real temporary database with the calibration-state service over it, and
// builders for calibrations, candidates and their payloads.
#include "astro/skyfit_json.h"
#include "store/calibration_state_service.h"
#include "store/database.h"
#include "store/schema.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <mutex>
#include <string>
#include <vector>

namespace calstate_test {

inline constexpr int kWidth = 1920;
inline constexpr int kHeight = 1080;
inline constexpr double kNightStart = 1768482000.0;  // 2026-01-15 13:00 UTC, 21:00 at +8

// The numbers agree with each other: 0.8 px times the x scale of 120 gives the 96 arcsec. The two
// scales differ, so swapping them would show up in a comparison.
inline SkyFitSolution BaseSolution() {
    SkyFitSolution s;
    s.pointing.ra0_rad = 1.25;
    s.pointing.dec0_rad = 0.5;
    s.pointing.roll_rad = 0.2;
    s.pointing.scale_x = 120.0;
    s.pointing.scale_y = 121.0;
    s.pointing.ref_time_unix = kNightStart - 86400.0;
    s.rms_px = 0.8;
    s.rms_arcsec = 96.0;
    s.inliers = 40;
    s.total = 50;
    s.converged = true;
    s.mag_lev = 7.5;
    s.photom_valid = true;
    return s;
}

// The row a manual save stores for `solution`.
inline CameraCalibration ManualRow(int camera_id, const SkyFitSolution& s, const std::string& kind = "manual") {
    CameraCalibration c;
    c.camera_id = camera_id;
    c.model = DistortionModelName(s.distortion.type);
    c.rms_px = s.rms_px;
    c.rms_arcsec = s.rms_arcsec;
    c.center_ra = s.pointing.ra0_rad;
    c.center_dec = s.pointing.dec0_rad;
    // The solution keeps radians and the row degrees: a roll of 0.2 becomes about 11.46.
    c.roll_deg = s.pointing.roll_rad * 180.0 / 3.141592653589793;
    c.scale_x = s.pointing.scale_x;
    c.scale_y = s.pointing.scale_y;
    c.ref_time = s.pointing.ref_time_unix;
    c.inliers = s.inliers;
    c.total = s.total;
    // The whole solution is stored as JSON beside the columns copied from it, so both must come
    // from the same `s`.
    c.params_json = WriteSolutionJson(s).dump();
    c.mag_lev = s.mag_lev;
    c.vignetting_coeff = s.vignetting_coeff;
    c.mag_lev_stddev = s.mag_lev_stddev;
    c.gamma_est = s.gamma_est;
    c.color_term = s.color_term;
    c.photom_valid = s.photom_valid ? 1 : 0;
    c.source_kind = kind;
    c.image_width = kWidth;
    c.image_height = kHeight;
    return c;
}

// The calibration id and root fingerprint stay at their defaults here; the snapshot that the save
// hands back carries the real ones.
inline CalibrationSnapshot SnapshotOf(int camera_id, const SkyFitSolution& s) {
    CalibrationSnapshot snap;
    snap.camera_id = camera_id;
    snap.width = kWidth;
    snap.height = kHeight;
    snap.solution = s;
    return snap;
}

// A candidate's solution: the base's fixed terms, a moved centre, fitted at
// the event's time.
inline SkyFitSolution CandidateSolution(double event_time, double ra_shift = 0.001) {
    SkyFitSolution s = BaseSolution();
    // The default shift moves the centre from 1.25 to 1.251, a value the lifecycle test expects
    // again in the promoted row. The scales are left as in the base.
    s.pointing.ra0_rad += ra_shift;
    s.pointing.roll_rad = 0.21;
    s.pointing.ref_time_unix = event_time;
    s.rms_px = 0.6;
    s.rms_arcsec = 72.0;
    s.inliers = 44;
    return s;
}

inline nlohmann::json SolutionDocument(const SkyFitSolution& s, const std::string& root) {
    // Each inner pair starts with a string, so nlohmann::json builds an object from the braces and
    // not an array of arrays.
    return {{"root_fingerprint", root}, {"solution", WriteSolutionJson(s)}};
}

// Three observations and two matches. Observation 5 is the only locked one and has no match, so
// tests can tell the stars apart and see that unmatched ones are kept.
inline nlohmann::json Details() {
    using nlohmann::json;
    json observations = json::array();
    for (int id : {3, 5, 8})
        observations.push_back({{"id", id},
                                {"x", 100.0 + id},
                                {"y", 200.0 + id},
                                {"raw_x", 101.0 + id},
                                {"raw_y", 201.0 + id},
                                {"flux", 1000.0 * id},
                                {"fwhm", 2.5},
                                {"snr", 30.0},
                                {"locked", id == 5},
                                {"quality", 0.75}});
    json matches = json::array();
    // This match has no weight on purpose: promotion must then store 1.0, while the next match
    // keeps its explicit 0.5.
    matches.push_back({{"obs_id", 3},
                       {"catalog_id", 1001},
                       {"residual_dx", 0.1},
                       {"residual_dy", -0.2},
                       {"residual_px", 0.22},
                       {"residual_arcsec", 26.0}});
    matches.push_back({{"obs_id", 8},
                       {"catalog_id", 1002},
                       {"weight", 0.5},
                       {"residual_dx", 0.3},
                       {"residual_dy", 0.1},
                       {"residual_px", 0.32},
                       {"residual_arcsec", 38.0}});
    return {{"observations", observations}, {"matches", matches}};
}

// The night supplies both its own id and the camera's. The payloads are always filled, so a test
// that changes the status to a rejected one can see the service drop them.
inline CameraAutoCalibrationCandidate Candidate(const CameraAutoCalibrationNight& night, int event_id,
                                                double event_time, const std::string& root) {
    CameraAutoCalibrationCandidate c;
    c.night_id = night.id;
    c.camera_id = night.camera_id;
    c.event_id = event_id;
    c.event_time = event_time;
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.status = "Qualified";
    c.solution_json = SolutionDocument(CandidateSolution(event_time), root).dump();
    c.details_json = Details().dump();
    c.quality_json = R"({"score":0.9})";
    return c;
}

inline bool AlwaysValid() {
    return true;
}

// Text of exactly `length` lowercase hexadecimal digits.
inline bool IsLowerHex(const std::string& text, size_t length) {
    return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// "YYYY-MM-DD HH:MM:SS": digits everywhere but the separators.
inline bool IsTimestampText(const std::string& text) {
    const std::string shape = "dddd-dd-dd dd:dd:dd";
    // Equal length is checked first, which keeps text[i] in range in the loop below.
    if (text.size() != shape.size()) return false;
    // The conditional yields true on a mismatch. The cast is needed because std::isdigit is
    // undefined for negative char values. Only the shape is checked, so a month of 99 would pass.
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) return false;
    return true;
}

// Members are built in declaration order: the database takes its path from `dir`, and the service
// holds pointers to the database and the mutex. Destruction runs in reverse, so the service goes
// before what it points to.
class CalibrationStateTest : public ::testing::Test {
protected:
    TempDir dir;
    DataBase db{dir / "vt.db"};
    std::mutex databaseMutex;
    CalibrationStateService service{&db, &databaseMutex};

    sql::Storage& Storage() { return db.Storage(); }

    CameraConfig AddCamera(const std::string& name = "cam") {
        CameraConfig camera;
        camera.name = name;
        db.InsertCamera(camera);
        return camera;
    }

    // A camera with a stored manual calibration; its snapshot carries the root.
    CalibrationSnapshot AddCalibratedCamera(CameraConfig& camera, const SkyFitSolution& s = BaseSolution()) {
        CalibrationSnapshot out;
        std::string reason;
        // EXPECT is used because ASSERT cannot be used in a function that returns a value; after a
        // failure the test goes on with whatever `out` holds.
        EXPECT_TRUE(service.SaveManualCalibration(camera, ManualRow(camera.id, s), SnapshotOf(camera.id, s), {}, {},
                                                  &out, &reason))
            << reason;
        return out;
    }

    CameraAutoCalibrationNight OpenNight(const CalibrationSnapshot& base, const std::string& key,
                                         double started_at = kNightStart) {
        return service.GetOrCreateNight(base.camera_id, key, base.calibration_id, base.root_fingerprint, "fixture", 1,
                                        started_at);
    }

    int Record(const CameraAutoCalibrationCandidate& c) {
        CandidateRecordResult r = service.RecordCandidate(c, -1, "", AlwaysValid, {});
        EXPECT_EQ(r.status, 0);
        return r.candidate_id;
    }

    // Returns the row as it is now; a copy taken earlier does not follow later service calls, so
    // read again after each step.
    CameraAutoCalibrationNight Night(int id) { return Storage().Get(CameraAutoCalibrationNightTable(), id); }
    CameraCalibrationState State(int camera_id) { return Storage().Get(CameraCalibrationStateTable(), camera_id); }

    int64_t Count(const std::string& table) {
        int64_t n = 0;
        // A table name cannot be bound as a parameter, so it is quoted into the text. COUNT gives
        // one row even for an empty table.
        Storage().ForEachRow("SELECT COUNT(*) FROM \"" + table + "\"", {},
                             [&](SQLite::Statement& s) { n = s.getColumn(0).getInt64(); });
        return n;
    }
};

}  // namespace calstate_test
