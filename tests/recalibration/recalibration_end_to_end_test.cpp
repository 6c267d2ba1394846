// The whole road of automatic recalibration: star-field events saved by the
// real saver, solved by the real hooks and test solver, a real consensus and
// report at dawn, activation at dusk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>

#include "astro/time_coords.h"
#include "catalog/bright_star_catalog.h"
#include "aimed_camera.h"
#include "consensus_night.h"
#include "events/meteor_saver.h"
#include "recalibration/guarded_solve.h"
#include "report/astrometry_report_input.h"
#include "report/candidate_solution.h"
#include "records/app_config.h"
#include "records/frame_bundle.h"
#include "service_fixture.h"
#include "tests/support/star_field.h"

namespace {

using recal_test::ServiceTest;
namespace cn = consensus_night;
using aimed_camera::Aim;
using aimed_camera::kHeight;
using aimed_camera::kWidth;

// Each test starts from a stored manual calibration that is slightly wrong for the sky it is
// shown: `base_solution` is saved as the active calibration, while the frames are drawn from
// `truth`. The service is never given `truth`, so it can only approach it by solving the frames.
class RecalibrationEndToEnd : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // Three hours (10800 s) before the first tick, so the base's reference time matches no
        // event's time. The second test relies on this when it expects the stored solution to
        // carry the event's own time.
        stored_at = night_time - 3 * 3600.0;
        base_solution = Aim(50.0, 120.0, stored_at);
        // The mount has sagged since: 6 px (660") in altitude.
        truth = Aim(50.0 + 660.0 / 3600.0, 120.0, stored_at);
        camera.name = "cam";
        camera.type = "LIBAV";
        camera.device = "file";
        camera.width = kWidth;
        camera.height = kHeight;
        camera.auto_recalibration.enabled = true;
        camera.auto_recalibration.queue_capacity = 4;
        // Comes before the row and the snapshot are built, since both refer to the camera by
        // `camera.id`.
        db.InsertCamera(camera);
        CameraCalibration row = calstate_test::ManualRow(camera.id, base_solution);
        CalibrationSnapshot snapshot;
        snapshot.camera_id = camera.id;
        snapshot.width = kWidth;
        snapshot.height = kHeight;
        snapshot.solution = base_solution;
        std::string reason;
        // Fills `base`, whose `calibration_id` the tests later compare with. A fatal failure here
        // in SetUp keeps the test body from running on a camera without a calibration.
        ASSERT_TRUE(service.SaveManualCalibration(camera, row, snapshot, {}, {}, &base, &reason)) << reason;
    }

    // Draws from `truth`, not from `base_solution`; the difference between the two is what the
    // solve has to find.
    Image Frame(double time, double sky_level = 25.0) const { return aimed_camera::Frame(truth, time, sky_level); }

    // A saved event in the form the saver takes from its queue: three frames at 10 fps, hence the
    // duration of 0.3 s, and a straight track of 11 points from (1200, 300) to (1500, 450).
    std::shared_ptr<Simd::Motion::Detector::Meteor> MeteorAt(double time) const {
        auto meteor = std::make_shared<Simd::Motion::Detector::Meteor>();
        meteor->camid = camera.id;
        meteor->eventTime = time;
        meteor->duration = 0.3;
        meteor->fps = 10.0f;
        for (int i = 0; i < 3; ++i) {
            auto frame = std::make_shared<Simd::Motion::vtFrame>();
            // All three frames show the sky of the same instant; only their time stamps move on by
            // 0.1 s.
            frame->image = Frame(time);
            frame->time = time + 0.1 * i;
            meteor->frames.push_back(frame);
        }
        for (int t = 0; t <= 300; t += 30) {
            Simd::Motion::Detector::TrajectoryPoint p;
            p.point = {1200 + t, 300 + t / 2};
            p.bsum = 1000;
            meteor->trajectory.push_back(p);
        }
        // Left, top, right, bottom: the track's extent with 2 px added before its start and 3 px
        // after its end, so it has to change together with the trajectory above.
        meteor->box = {1198, 298, 1503, 453};
        meteor->beginX = 1200;
        meteor->beginY = 300;
        meteor->endX = 1500;
        meteor->endY = 450;
        meteor->pixelSpeed = 100.0;
        return meteor;
    }

    // Largest distance at the image's corners between where the truth and
    // `solution` put the same stars at `time`.
    double CornerError(const SkyFitSolution& solution, double time) const {
        // Both solutions project the same catalog at the same time through one config, in which
        // only `solution` is exchanged, so any distance between the two lists comes from the
        // solutions alone.
        star_field::StarFieldConfig config;
        config.projection = cn::ContextAt(time);
        config.solution = truth;
        const std::vector<star_field::TruthStar> want = star_field::ProjectCatalog(config, GetBrightStarCatalog());
        config.solution = solution;
        const std::vector<star_field::TruthStar> got = star_field::ProjectCatalog(config, GetBrightStarCatalog());
        const double corners[4][2] = {{0, 0}, {kWidth, 0}, {0, kHeight}, {kWidth, kHeight}};
        // Stays 0 when no star could be compared: a corner's star that `got` lacks adds nothing.
        double worst = 0.0;
        for (const auto& corner : corners) {
            // Points into `want`, which must therefore stay unchanged until the corner is done.
            const star_field::TruthStar* nearest = nullptr;
            double best = 1e300;
            for (const star_field::TruthStar& s : want) {
                const double d = std::hypot(s.x - corner[0], s.y - corner[1]);
                if (d < best) {
                    best = d;
                    nearest = &s;
                }
            }
            for (const star_field::TruthStar& s : got) {
                // Stars are paired by id, because after a shift of several pixels the closest star
                // in `got` may be a different one.
                if (nearest && s.id == nearest->id)
                    worst = std::max(worst, std::hypot(s.x - nearest->x, s.y - nearest->y));
            }
        }
        return worst;
    }

    // Passes no hooks, so the service runs its default ones with the first registered solver. It
    // copies `camera` into the service's list, so the camera's settings must be complete before
    // the call. The fixture keeps ownership through `recal`.
    EventRecalibrationService& MakeRealService() {
        const SkyFitSolverPluginEntry& entry = solvers->skyfit_solver.begin()->second;
        recal = std::make_unique<EventRecalibrationService>(service, store_owner, cn::Station(),
                                                            std::vector<CameraConfig>{camera}, entry, "{}");
        std::string error;
        // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(recal->Start(&error)) << error;
        return *recal;
    }

    double stored_at = 0.0;
    SkyFitSolution base_solution;
    SkyFitSolution truth;
    CameraConfig camera;
    CalibrationSnapshot base;
};

TEST_F(RecalibrationEndToEnd, SavedEventsMoveTheCalibrationAtTheNextDusk) {
    MakeRealService();
    recal->Tick(night_time);
    ASSERT_EQ(recal->GetCameraStatus(camera.id).state, "Collecting");

    AppConfig config;
    config.data = dir.path();
    config.detConf = -1.0f;
    config.cameras.push_back(camera);
    config.station = cn::Station();
    MeteorSaveContext context;
    context.database = &db;
    context.db_mutex = &databaseMutex;
    context.app_config = &config;
    context.calibration_store = &store;
    context.recalibration = recal.get();
    MeteorIdCounter = 0;
    // Three events 15 minutes apart, at 0, 900 and 1800 s. Each is waited for until the queue is
    // empty, so all three candidate rows exist before they are read.
    for (int k = 0; k < 3; ++k) {
        MeteorQueue queue;
        queue.enqueue(MeteorAt(night_time + 900.0 * k));
        SaveQueuedMeteors(queue, context);
        ASSERT_TRUE(WaitFor([&] { return recal->GetCameraStatus(camera.id).queued == 0; }, std::chrono::seconds(60)));
    }
    // `at(0)` throws if no night is open, which fails the test at this point. The id is taken now
    // because the night is looked up by it after dawn.
    const int night_id = service.GetOpenNights(camera.id, 2).at(0).id;
    const std::vector<CameraAutoCalibrationCandidate> rows = Rows(night_id);
    ASSERT_EQ(rows.size(), 3u);
    for (const CameraAutoCalibrationCandidate& r : rows) EXPECT_EQ(r.status, "Qualified") << r.reject_reason;

    // The tick only starts the finalization; consensus, promotion and report follow on the worker,
    // so the test waits for the report status, the last of these results.
    recal->Tick(day_time);
    ASSERT_TRUE(
        WaitFor([&] { return !recal->GetCameraStatus(camera.id).report_status.empty(); }, std::chrono::seconds(60)));
    EventRecalibrationStatus status = recal->GetCameraStatus(camera.id);
    EXPECT_EQ(status.state, "Pending");
    EXPECT_EQ(status.report_status, "generated");
    const CameraAutoCalibrationNight night = Night(night_id);
    EXPECT_EQ(night.report_status, "generated");
    for (const CameraAutoCalibrationCandidate& r : rows) {
        // The report belongs to the selected candidate alone, and its two paths are derived from
        // that candidate's event image, next to which they must lie.
        if (r.id != status.selected_candidate_id) continue;
        AstrometryReportInput input;
        input.event_image_path = r.image_path;
        const auto [image, json] = AstrometryReportPaths(input);
        EXPECT_TRUE(std::filesystem::exists(image)) << image;
        EXPECT_TRUE(std::filesystem::exists(json)) << json;
        EXPECT_EQ(std::filesystem::path(image).parent_path(), std::filesystem::path(r.image_path).parent_path());
    }

    // Activation is done within the tick itself, so the status is read without waiting.
    recal->Tick(next_night_time);
    status = recal->GetCameraStatus(camera.id);
    EXPECT_EQ(status.state, "Collecting");
    EXPECT_EQ(status.previous_calibration_id, base.calibration_id);
    const std::shared_ptr<const CalibrationSnapshot> active = store.Get(camera.id);
    ASSERT_TRUE(active);
    EXPECT_EQ(active->calibration_id, status.active_calibration_id);
    EXPECT_EQ(status.pending_calibration_id, -1);
    // Measured at the middle event's time. The sag is 660" at 110" per pixel, about 6 px, so the
    // old base must be off by more than 5 px, which shows there was an error to correct, while the
    // new solution must come within half a pixel.
    EXPECT_LT(CornerError(active->solution, night_time + 900.0), 0.5);
    EXPECT_GT(CornerError(base_solution, night_time + 900.0), 5.0);

    std::string error;
    ASSERT_TRUE(recal->Rollback(camera.id, &error)) << error;
    // The rollback has to reach both the shared store and the service's own base, or new events
    // would be solved against a calibration that is no longer active.
    EXPECT_EQ(store.Get(camera.id)->calibration_id, base.calibration_id);
    EXPECT_EQ(recal->GetCameraStatus(camera.id).base_calibration_id, base.calibration_id);
}

// With every default hook the submitted event is solved and recorded with
// the solve's figures and the base's fixed terms; the same event under a
// sky at gray 230 is refused for its background.
TEST_F(RecalibrationEndToEnd, DefaultHooksRecordWhatTheSolveFound) {
    MakeRealService();
    recal->Tick(night_time);
    const double time = night_time + 600.0;
    // Returns nothing so that ASSERT can be used inside; a failed ASSERT leaves only the lambda,
    // and the row count checked below then stops the test.
    const auto submit = [&](int event_id, double sky) {
        // A place in the queue is reserved before the request is built, and Submit needs that
        // reservation.
        OptionalQueueReservation reservation = recal->TryReserve(camera.id);
        ASSERT_TRUE(reservation);
        EventRecalibrationRequest request;
        request.camera_id = camera.id;
        request.event_id = event_id;
        request.event_time = time;
        request.image_path = dir / "event.png";
        // The pixels are handed over in memory; the test writes no file at `image_path`.
        request.gray = Frame(time, sky);
        request.left = 1198;
        request.top = 298;
        request.right = 1503;
        request.bottom = 453;
        for (int t = 0; t <= 300; t += 30) request.trajectory.emplace_back(1200 + t, 300 + t / 2);
        ASSERT_TRUE(recal->Submit(*reservation, request));
        ASSERT_TRUE(WaitFor([&] { return recal->GetCameraStatus(camera.id).queued == 0; }, std::chrono::seconds(60)));
    };
    submit(1, 25.0);
    submit(2, 230.0);
    const std::vector<CameraAutoCalibrationCandidate> rows = Rows(service.GetOpenNights(camera.id, 2).at(0).id);
    ASSERT_EQ(rows.size(), 2u);
    // The rows are told apart by event id, so the test does not depend on the order they are read
    // in.
    const CameraAutoCalibrationCandidate& good = rows[0].event_id == 1 ? rows[0] : rows[1];
    const CameraAutoCalibrationCandidate& bright = rows[0].event_id == 1 ? rows[1] : rows[0];
    ASSERT_EQ(good.status, "Qualified") << good.reject_reason;
    EXPECT_GT(good.detected_star_count, 20);
    // Inliers are a subset of the matches, so they can equal but not exceed them.
    EXPECT_GE(good.match_count, good.inlier_count);
    EXPECT_GT(good.inlier_count, 15);
    EXPECT_GT(good.validation_rms_px, 0.0);
    // Both figures are for the same event: the base is about 6 px off there, so a useful solve
    // must have the smaller residual.
    EXPECT_LT(good.validation_rms_px, good.base_validation_rms_px);
    const SkyFitSolution stored = ParseCandidateSolution(good.solution_json);
    // Only the pointing may differ from the base. The store still holds the base here, since no
    // dusk has followed to activate anything.
    EXPECT_TRUE(SameFixedSolution(stored, store.Get(camera.id)->solution));
    // Compared exactly: the event's time has to come through the JSON text without rounding.
    EXPECT_EQ(stored.pointing.ref_time_unix, time);
    EXPECT_EQ(bright.status, "Rejected");
    EXPECT_EQ(bright.reject_reason, "background_too_bright");
    EXPECT_TRUE(bright.solution_json.empty());
}

}  // namespace
