// The service used from two threads at once, beside a third database user
// that holds the same mutex: every operation stays whole and nothing races
// (run under the thread sanitizer too).
#include "tests/store/calstate_fixture.h"

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace calstate_test;

// The worker writes to the first camera's night while the ui thread works on the second camera, so
// the final counts are exact whatever the interleaving.
TEST_F(CalibrationStateTest, TwoThreadsShareTheServiceSafely) {
    CameraConfig first = AddCamera("first");
    CameraConfig second = AddCamera("second");
    const CalibrationSnapshot firstBase = AddCalibratedCamera(first);
    const CalibrationSnapshot secondBase = AddCalibratedCamera(second);
    const CameraAutoCalibrationNight night = OpenNight(firstBase, "2026-01-15");
    // Built on the fixture's own database and mutex, so this service, the fixture's service and
    // the direct reads below all exclude each other.
    auto shared = std::make_shared<CalibrationStateService>(&db, &databaseMutex);

    constexpr int kRounds = 40;
    std::atomic<int> recorded{0};
    // The threads count failures here, and the total is asserted once after both have been joined.
    std::atomic<int> failures{0};
    std::thread worker([&, shared] {
        for (int i = 0; i < kRounds; ++i) {
            CameraAutoCalibrationCandidate c = Candidate(night, i, kNightStart + i, firstBase.root_fingerprint);
            // Rounds 0, 3, ... 39 are rejected, 14 of 40, which is the (40 + 2) / 3 expected
            // below.
            if (i % 3 == 0) c.status = "Rejected";
            if (shared->RecordCandidate(c, -1, "", AlwaysValid, {}).status == 0)
                ++recorded;
            else
                ++failures;
            if (shared->RecordQueueDrop(night.id, 1).status != 0) ++failures;
        }
    });
    std::thread ui([&, shared] {
        for (int i = 0; i < kRounds; ++i) {
            // The day runs from 10 to 19, so 40 rounds ask for ten keys four times each and must
            // end with ten nights, not 40.
            const std::string key = fmt::format("2026-02-{}", 10 + i % 10);
            const CameraAutoCalibrationNight n = shared->GetOrCreateNight(
                second.id, key, secondBase.calibration_id, secondBase.root_fingerprint, "fixture", 1, kNightStart + i);
            if (n.camera_id != second.id) ++failures;
            std::string error;
            // The worker adds to this night but never closes it, so exactly one is open in every
            // round.
            if (shared->GetOpenNights(first.id, 10, &error).size() != 1 || !error.empty()) ++failures;
            if (!shared->GetCamera(second.id, &error)) ++failures;
            std::string why;
            shared->RollbackCalibration(second.id, &why);  // always refused: no previous calibration
            if (why != "no_previous_calibration") ++failures;
        }
    });
    // A third user of the database, outside the service, under the same mutex.
    for (int i = 0; i < kRounds; ++i) {
        // Night reads the database directly, so the lock is taken here. Without it the read could
        // fall between the steps of a service operation.
        std::lock_guard<std::mutex> lock(databaseMutex);
        const CameraAutoCalibrationNight n = Night(night.id);
        if (n.processed_count != n.qualified_count + n.rejected_count) ++failures;
    }
    // Both threads use this function's locals by reference and must end before the totals are
    // read.
    worker.join();
    ui.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(recorded.load(), kRounds);
    const CameraAutoCalibrationNight counted = Night(night.id);
    EXPECT_EQ(counted.processed_count, kRounds);
    EXPECT_EQ(counted.rejected_count, (kRounds + 2) / 3);
    EXPECT_EQ(counted.queue_drop_count, kRounds);
    EXPECT_EQ(service.GetRecentNights(second.id, 100).size(), 10u);
}
