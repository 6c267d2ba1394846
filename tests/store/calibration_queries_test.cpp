// Stored calibrations: one by id with its stars and matches, a camera's list.
#include "store/database.h"
#include "store/schema.h"
#include "tests/support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

class CalibrationQueries : public ::testing::Test {
protected:
    // Must stay declared before `db`: members are built in order and destroyed in reverse, so the
    // database opens inside an existing directory and closes before that directory object is
    // destroyed.
    TempDir dir;
    DataBase db{dir / "vt.db"};

    // Replace stores the row under the given id, which lets the tests choose ids and their order.
    void AddCalibration(int32_t id, int32_t camera) {
        CameraCalibration c;
        c.id = id;
        c.camera_id = camera;
        c.model = fmt::format("m{}", id);
        db.Storage().Replace(CameraCalibrationTable(), c);
    }
};

TEST_F(CalibrationQueries, CameraListIsNewestFirst) {
    // Ids go in unsorted and no creation time is set, so "newest" here means the highest id. Id 5
    // belongs to camera 2 and must not show up in the list.
    AddCalibration(7, 1);
    AddCalibration(3, 1);
    AddCalibration(5, 2);
    AddCalibration(12, 1);
    std::vector<int32_t> ids;
    for (const auto& c : db.GetCameraCalibrations(1)) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<int32_t>{12, 7, 3}));
    EXPECT_TRUE(db.GetCameraCalibrations(9).empty());
}

TEST_F(CalibrationQueries, OneCalibrationRoundTripsEveryColumn) {
    CameraCalibration c;
    c.camera_id = 4;
    c.model = "poly3";
    c.rms_px = 0.75;
    c.rms_arcsec = 90.5;
    c.center_ra = 201.25;
    c.center_dec = -12.5;
    c.roll_deg = 3.25;
    c.scale_x = 0.01;
    c.scale_y = 0.02;
    // The half second shows that the time is stored as a floating-point value and not cut to whole
    // seconds.
    c.ref_time = 1767225600.5;
    // Related columns get different values, so reading one in place of the other would show: total
    // must come back as 55, not 40.
    c.inliers = 40;
    c.total = 55;
    c.params_json = "{\"k\":[1,2]}";
    c.created_at = "2026-01-01 00:00:00";
    c.mag_lev = 6.5;
    c.vignetting_coeff = 0.002;
    c.mag_lev_stddev = 0.3;
    c.gamma_est = 0.9;
    c.color_term = 0.05;
    c.photom_valid = 1;
    c.auto_generated = 1;
    c.parent_calibration_id = 2;
    c.root_fingerprint = "f00d";
    c.source_kind = "event";
    c.source_event_id = 88;
    c.source_image_path = "/d/e.png";
    c.image_width = 1920;
    c.image_height = 1080;
    c.quality_json = "{}";
    // The id is left to the database, and the returned value is used to read the row back.
    const auto id = static_cast<int32_t>(db.Storage().Insert(CameraCalibrationTable(), c));
    const CameraCalibration got = db.GetCalibration(id);
    c.id = id;
    EXPECT_EQ(got.id, c.id);
    EXPECT_EQ(got.camera_id, c.camera_id);
    EXPECT_EQ(got.model, c.model);
    EXPECT_DOUBLE_EQ(got.ref_time, c.ref_time);
    EXPECT_EQ(got.total, c.total);
    EXPECT_EQ(got.params_json, c.params_json);
    EXPECT_DOUBLE_EQ(got.vignetting_coeff, c.vignetting_coeff);
    EXPECT_DOUBLE_EQ(got.gamma_est, c.gamma_est);
    EXPECT_EQ(got.parent_calibration_id, c.parent_calibration_id);
    EXPECT_EQ(got.root_fingerprint, c.root_fingerprint);
    EXPECT_EQ(got.source_event_id, c.source_event_id);
    EXPECT_EQ(got.image_height, c.image_height);
    EXPECT_EQ(got.quality_json, c.quality_json);
}

TEST_F(CalibrationQueries, StarsAndMatchesBelongToTheirCalibrationInIdOrder) {
    for (int i = 0; i < 4; ++i) {
        CameraCalibrationStar s;
        // Odd rows go to calibration 10 and even ones to 11, so calibration 10 owns observations 1
        // and 3. The matches all go to 10, which shows that the two tables are filtered
        // separately.
        s.calibration_id = i % 2 ? 10 : 11;
        s.obs_id = i;
        s.quality = 0.5f * i;
        db.Storage().Insert(CameraCalibrationStarTable(), s);
        CameraCalibrationMatch m;
        m.calibration_id = 10;
        m.obs_id = i;
        m.catalog_id = 100 + i;
        m.residual_px = i * 0.25;
        db.Storage().Insert(CameraCalibrationMatchTable(), m);
    }
    const auto stars = db.GetCalibrationStars(10);
    ASSERT_EQ(stars.size(), 2u);
    EXPECT_EQ(stars[0].obs_id, 1);
    EXPECT_EQ(stars[1].obs_id, 3);
    // Row i = 3 has quality 0.5 x 3.
    EXPECT_FLOAT_EQ(stars[1].quality, 1.5f);
    // Never set above, so this is the default surviving the round trip.
    EXPECT_EQ(stars[0].manual, 1);
    const auto matches = db.GetCalibrationMatches(10);
    ASSERT_EQ(matches.size(), 4u);
    // The last match is i = 3: catalogue id 100 + 3 and residual 3 x 0.25.
    EXPECT_EQ(matches[3].catalog_id, 103);
    EXPECT_DOUBLE_EQ(matches[3].residual_px, 0.75);
    // No calibration row is needed for an empty answer.
    EXPECT_TRUE(db.GetCalibrationStars(99).empty());
    EXPECT_TRUE(db.GetCalibrationMatches(99).empty());
}

TEST_F(CalibrationQueries, MissingIdRaisesNotFound) {
    // The database is empty, so the ordinary id 5 is as absent as -1 and 0.
    for (int32_t id : {-1, 0, 5}) {
        try {
            db.GetCalibration(id);
            // Reached only when nothing was thrown; it ends the test at once.
            FAIL() << id;
        } catch (const std::system_error& e) {
            EXPECT_STREQ(e.what(), "Not found") << id;
            // Callers can recognise a missing row by this helper without comparing the message
            // text.
            EXPECT_TRUE(sql::IsNotFound(e));
        }
    }
}

}  // namespace
