// Selecting a meteor against a real database file: which still preview is
// uploaded, and when the classifier row is fetched.
#include "ui/meteor_list/meteor_list_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "app/database_access.h"
#include "records/frame_bundle.h"
#include "imaging/image_helpers.h"
#include "store/database.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_database.h"
#include "tests/ui/harness/ui_harness.h"

namespace {

using Meteor = Simd::Motion::Detector::Meteor;

// Builds a grey frame filled with value, except that column hot_x holds hot in every row. Giving
// hot the same number as value makes a uniform frame.
std::shared_ptr<Simd::Motion::vtFrame> GrayFrame(int w, int h, uint8_t value, int hot_x, uint8_t hot) {
    auto frame = MakeFrameSnapshot(w, h, ImageFormatGray8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) frame->image.Row(y)[x] = x == hot_x ? hot : value;
    return frame;
}

// Runs SelectMeteor on a bare state, with no list drawn. The harness records texture uploads,
// which shows where the preview came from, and the temporary database holds one classifier row,
// for id 7. Dropping that table turns any later query into a visible error, which is how the tests
// tell a cached answer from a new query.
class SelectMeteorTest : public ::testing::Test {
protected:
    void SetUp() override {
        database_.emplace(dir_.path());
        db_ = database_->get();
        // The confidence 0.875 is exact in binary, so it comes back from the database without
        // rounding.
        ASSERT_TRUE(db_->UpsertMeteorExtra(MeteorExtra{7, 1, 2, 30, 40, 1, 0.875f, 1.0e9}));
    }
    void TearDown() override { database_.reset(); }

    // Makes a record in memory alone; no meteor row is stored for it.
    std::shared_ptr<Meteor> MakeMeteor(int32_t id, const std::string& picture) {
        auto m = std::make_shared<Meteor>();
        m->id = id;
        m->picture = picture;
        return m;
    }
    // Writes a 6x4 picture in one colour. PNG is lossless, so the uploaded bytes can be compared
    // exactly, and the size differs from that of the snapshots, so the preview's width tells the
    // source. A failed save uses EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    std::string Picture() {
        const std::string path = dir_ / "event.png";
        const Image rgb = MakeFilledImage(6, 4, ImageFormatRgb24, 200, 100, 50);
        EXPECT_TRUE(SaveImageFile(path, rgb, ImageFileTypeFromPath(path), 90));
        return path;
    }
    // The lock is released on return, before the next SelectMeteor needs the database.
    void DropExtras() {
        std::lock_guard<std::mutex> lock(DataBaseMutex);
        db_->Storage().Exec("DROP TABLE meteorExtra");
    }

    UiHarness ui_;
    TempDir dir_;
    std::optional<TempDatabase> database_;
    DataBase* db_ = nullptr;
    VideoReaderRegistry no_readers_;
    // Declared last because it is built from no_readers_, which must exist by then. Members are
    // destroyed in reverse order, so it also goes before the registry and the harness.
    MeteorListState state_{no_readers_};
};

TEST_F(SelectMeteorTest, PictureFileWinsOverSnapshots) {
    auto m = MakeMeteor(7, Picture());
    // A 3x3 snapshot beside the 6x4 file: a preview 6 wide can come from the file alone.
    m->frames.push_back(GrayFrame(3, 3, 9, 0, 9));
    state_.SelectMeteor(m, 4);
    EXPECT_EQ(state_.current, m);
    EXPECT_EQ(state_.current_row, 4);
    EXPECT_EQ(state_.scroll_to_row, 4);
    EXPECT_EQ(state_.preview_width, 6);
    EXPECT_EQ(state_.preview_height, 4);
    const auto& images = ui_.TextureCalls().images;
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].texture, state_.preview_texture);
    EXPECT_EQ(std::vector<uint8_t>(images[0].rgb.begin(), images[0].rgb.begin() + 3),
              (std::vector<uint8_t>{200, 100, 50}))
        << "shown as red, green, blue";
    ASSERT_EQ(state_.extras.count(7), 1u);
    EXPECT_FLOAT_EQ(state_.extras.at(7).yolo_conf, 0.875f);
}

TEST_F(SelectMeteorTest, MissingPictureFallsBackToTheMaximumOfTheSnapshots) {
    auto m = MakeMeteor(8, dir_ / "gone.png");
    m->frames.push_back(GrayFrame(4, 2, 10, 1, 250));
    m->frames.push_back(nullptr);
    m->frames.push_back(GrayFrame(4, 2, 30, 3, 0));
    // It is all 255, so merging it would turn the whole preview white.
    m->frames.push_back(GrayFrame(5, 2, 255, 0, 255));  // another size: left out
    state_.SelectMeteor(m, 0);
    EXPECT_EQ(state_.preview_width, 4);
    EXPECT_EQ(state_.preview_height, 2);
    const auto& images = ui_.TextureCalls().images;
    ASSERT_EQ(images.size(), 1u);
    // The first row of the maximum: 10, 250, 10, 10 against 30, 30, 30, 0 gives 30, 250, 30, 10,
    // each grey written three times as red, green and blue. The null entry between the two adds
    // nothing.
    const std::vector<uint8_t> row = {30, 30, 30, 250, 250, 250, 30, 30, 30, 10, 10, 10};
    EXPECT_EQ(std::vector<uint8_t>(images[0].rgb.begin(), images[0].rgb.begin() + 12), row);
}

TEST_F(SelectMeteorTest, UndecodablePictureWithoutSnapshotsShowsNothing) {
    const std::string path = dir_ / "broken.png";
    std::ofstream(path) << "not an image";
    // A good picture is shown first, so the zero sizes checked later prove that the old preview
    // was cleared and not merely never set.
    auto first = MakeMeteor(7, Picture());
    state_.SelectMeteor(first, 0);
    ASSERT_EQ(state_.preview_width, 6);
    auto broken = MakeMeteor(9, path);
    state_.SelectMeteor(broken, 1);
    EXPECT_EQ(state_.current, broken) << "the selection still changes";
    EXPECT_EQ(state_.preview_width, 0);
    EXPECT_EQ(state_.preview_height, 0);
    EXPECT_EQ(ui_.TextureCalls().images.size(), 1u) << "nothing uploaded for it";
}

TEST_F(SelectMeteorTest, EmptyPointerChangesNothing) {
    state_.playing = true;
    state_.current_row = 3;
    state_.SelectMeteor(nullptr, 5);
    EXPECT_TRUE(state_.playing);
    EXPECT_EQ(state_.current_row, 3);
    state_.step_request = true;
    // A record with a negative id and row -1 still counts as a selection; it is the null pointer
    // that is ignored.
    state_.SelectMeteor(MakeMeteor(-1, ""), -1);
    EXPECT_FALSE(state_.playing) << "a selection stops the video";
    EXPECT_FALSE(state_.step_request);
    EXPECT_EQ(state_.current_row, -1);
}

TEST_F(SelectMeteorTest, NegativeIdsAndCachedRowsAreNotQueried) {
    // This selection puts id 7 in the cache. After the table is dropped, id 7 must be answered
    // from the cache and -5 must be passed over for its sign.
    state_.SelectMeteor(MakeMeteor(7, ""), 0);
    ASSERT_EQ(state_.extras.count(7), 1u);
    DropExtras();
    state_.SelectMeteor(MakeMeteor(7, ""), 0);
    state_.SelectMeteor(MakeMeteor(-5, ""), 1);
    EXPECT_TRUE(LastDatabaseError.empty()) << "no query reached the dropped table";
}

TEST_F(SelectMeteorTest, AFailedQueryIsLoggedWithoutDeadlockAndRetried) {
    DropExtras();
    auto m = MakeMeteor(7, Picture());
    state_.SelectMeteor(m, 2);
    // rfind with position 0 matches at the start of the string alone, so this tests the prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(LastDatabaseError.rfind("GetMeteorExtras: ", 0), 0u) << LastDatabaseError;
    EXPECT_EQ(state_.preview_width, 6) << "the preview stays";
    EXPECT_EQ(state_.current, m);
    EXPECT_TRUE(state_.extras.empty());
    {
        // try_to_lock does not wait for the mutex, so the check itself does not block.
        std::unique_lock<std::mutex> lock(DataBaseMutex, std::try_to_lock);
        EXPECT_TRUE(lock.owns_lock()) << "the mutex was let go";
    }
    // Cleared so that a message after the second selection must come from a new query: the failure
    // was not cached as an answer for id 7.
    LastDatabaseError.clear();
    state_.SelectMeteor(m, 2);
    EXPECT_FALSE(LastDatabaseError.empty()) << "asked again at the next selection";
}

}  // namespace
