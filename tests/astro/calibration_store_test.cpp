/*
 * Exercises a store that keeps one calibration snapshot per camera id and hands out shared
 * pointers to it. Put replaces unconditionally, while Publish replaces only if the fingerprints
 * still match, so a late result cannot overwrite a newer calibration. Replacing or erasing an
 * entry leaves earlier holders with the snapshot they fetched. The last test races readers against
 * both ways of writing.
 */
#include "astro/calibration_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

CalibrationSnapshot MakeSnapshot(int camera, int calibration, const std::string& root) {
    CalibrationSnapshot s;
    s.camera_id = camera;
    s.calibration_id = calibration;
    s.width = 1920;
    s.height = 1080;
    s.root_fingerprint = root;
    // Gives the snapshot a heap-allocated part, so the tests can tell that an old holder's vector
    // survives a replacement.
    s.solution.distortion.params = {1.0, 2.0};
    return s;
}

TEST(CalibrationSnapshotTest, DefaultsAreUnset) {
    CalibrationSnapshot s;
    EXPECT_EQ(s.camera_id, -1);
    EXPECT_EQ(s.calibration_id, -1);
    EXPECT_EQ(s.width, 0);
    EXPECT_EQ(s.height, 0);
    EXPECT_TRUE(s.root_fingerprint.empty());
    EXPECT_EQ(s.solution.pointing.scale_x, 1.0);
}

TEST(CalibrationStoreTest, MissingCameraGivesEmptyPointerAndEraseIsHarmless) {
    CalibrationStore store;
    EXPECT_EQ(store.Get(3), nullptr);
    store.Erase(3);
    EXPECT_EQ(store.Get(3), nullptr);
}

// Holders share ownership: calibration 10 stays readable through old_ptr after 11 replaces it, and
// 11 stays readable through new_ptr after the erase.
TEST(CalibrationStoreTest, PutReplacesButOldHoldersKeepTheirSnapshot) {
    CalibrationStore store;
    store.Put(MakeSnapshot(1, 10, "a"));
    auto old_ptr = store.Get(1);
    ASSERT_NE(old_ptr, nullptr);
    store.Put(MakeSnapshot(1, 11, "b"));
    auto new_ptr = store.Get(1);
    ASSERT_NE(new_ptr, nullptr);
    EXPECT_EQ(new_ptr->calibration_id, 11);
    EXPECT_EQ(old_ptr->calibration_id, 10);
    EXPECT_EQ(old_ptr->root_fingerprint, "a");
    EXPECT_EQ(old_ptr->solution.distortion.params.size(), 2u);
    store.Erase(1);
    EXPECT_EQ(store.Get(1), nullptr);
    EXPECT_EQ(new_ptr->calibration_id, 11);
}

// The unset id -1 is a key like any other, so checking a snapshot is up to the caller.
TEST(CalibrationStoreTest, PutDoesNotValidate) {
    CalibrationStore store;
    store.Put(CalibrationSnapshot{});
    auto s = store.Get(-1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->camera_id, -1);
}

// Replacement needs an existing entry whose fingerprint and the fresh one's both equal a non-empty
// expected value. The "empty expected" row has three equal strings and still must not replace;
// "longer cached" rules out a prefix comparison.
TEST(CalibrationStoreTest, PublishIsACompareAndReplace) {
    struct Case {
        const char* name;
        bool has_entry;
        std::string cached;
        std::string fresh;
        std::string expected;
        bool replaces;
    };
    const Case cases[] = {
        {"no entry", false, "r", "r", "r", false},          {"empty expected", true, "", "", "", false},
        {"cached differs", true, "other", "r", "r", false}, {"new differs", true, "r", "other", "r", false},
        {"longer cached", true, "rr", "r", "r", false},     {"all equal", true, "r", "r", "r", true},
    };
    for (const Case& c : cases) {
        CalibrationStore store;
        if (c.has_entry) store.Put(MakeSnapshot(5, 1, c.cached));
        CalibrationSnapshot fresh = MakeSnapshot(5, 2, c.fresh);
        // Width and calibration id both differ from the cached snapshot, so the checks below can
        // tell a full replacement from a refusal.
        fresh.width = 640;
        fresh.solution.pointing.ra0_rad = 1.0;
        EXPECT_EQ(store.Publish(std::move(fresh), c.expected), c.replaces) << c.name;
        auto now = store.Get(5);
        if (!c.has_entry) {
            EXPECT_EQ(now, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(now, nullptr) << c.name;
        EXPECT_EQ(now->calibration_id, c.replaces ? 2 : 1) << c.name;
        EXPECT_EQ(now->width, c.replaces ? 640 : 1920) << c.name;
    }
}

// Readers racing writers only ever see whole snapshots (run under tsan).
TEST(CalibrationStoreTest, ConcurrentReadersSeeWholeSnapshots) {
    CalibrationStore store;
    store.Put(MakeSnapshot(0, 0, "r"));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                auto s = store.Get(0);
                // Every written snapshot keeps width equal to calibration id plus 1920, beginning
                // with 0 and 1920. A mix of two snapshots would break that sum and be counted.
                if (s && s->width != s->calibration_id + 1920) torn.fetch_add(1);
            }
        });
    }
    for (int i = 1; i < 2000; ++i) {
        CalibrationSnapshot s = MakeSnapshot(0, i, "r");
        s.width = 1920 + i;
        // Odd rounds use Put and even rounds Publish with the matching fingerprint, so both write
        // paths race the readers.
        if (i % 2) {
            store.Put(std::move(s));
        } else {
            store.Publish(std::move(s), "r");
        }
    }
    // The readers loop until this flag is set, so joining before it would hang.
    stop.store(true);
    for (auto& r : readers) r.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
