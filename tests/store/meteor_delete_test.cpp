// Deleting an event: rows first in one transaction, then only the derived
// files inside the allowed folders.
#include "store/database.h"
#include "store/schema.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

using Meteor = Simd::Motion::Detector::Meteor;

// Deletes events through DeleteMeteorEvent and checks which rows and which files are gone
// afterwards. A test creates small files in a temporary folder tree, stores an event whose picture
// path points into it, and deletes the event with a list of allowed folders or with the form that
// finds the folder itself. Files count as belonging to an event through its picture path without
// the extension, plus a fixed set of suffixes. Rows go even when the files have to stay.
class MeteorDelete : public ::testing::Test {
protected:
    // Declared before the members below because they are built from its path. It is also destroyed
    // after the database, so the file is closed before the folder goes.
    TempDir dir;
    DataBase db{dir / "vt.db"};
    // A dot in both the data folder's and the camera folder's names.
    fs::path data = fs::path(dir.path()) / "data.v2";
    fs::path camera = data / "cam.1";
    // Beside the data folder, not in it, so nothing here may be removed when data is the allowed
    // folder.
    fs::path outside = fs::path(dir.path()) / "elsewhere";

    void SetUp() override {
        fs::create_directories(camera);
        fs::create_directories(outside);
    }
    static void Touch(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
    // Stores the paths as text without creating files. The extra row shares the event's id, so a
    // test can see that both tables are cleaned.
    int32_t AddEvent(const fs::path& picture, const fs::path& video = {}) {
        Meteor m;
        m.eventTime = 1000;
        m.picture = picture.string();
        m.video = video.string();
        const auto id = static_cast<int32_t>(db.Storage().Insert(MeteorTable(), m));
        MeteorExtra extra;
        extra.meteor_id = id;
        db.UpsertMeteorExtra(extra);
        return id;
    }
    // Demands an empty meteor table, not just a missing id, so it holds only while no other event
    // is stored.
    bool RowsGone(int32_t id) { return db.GetMeteorExtras({id}).empty() && db.Storage().GetAll(MeteorTable()).empty(); }
};

TEST_F(MeteorDelete, RemovesTheDerivedFilesButNotThePictureOfAnotherExtension) {
    const fs::path base = camera / "20260101_000000";
    const char* derived[] = {".png", ".mp4", "-roi.png", ".roi.png", ".net.png", ".json"};
    // The suffix is appended as text, giving names such as "20260101_000000-roi.png", which
    // replacing the extension could not produce.
    for (const char* suffix : derived) Touch(base.string() + suffix);
    Touch(base.string() + ".jpg");
    const int32_t id = AddEvent(base.string() + ".jpg");

    ASSERT_TRUE(db.DeleteMeteorEvent(id, {data}));
    for (const char* suffix : derived) EXPECT_FALSE(fs::exists(base.string() + suffix)) << suffix;
    // The picture itself survives because ".jpg" is not among the derived suffixes; with a ".png"
    // picture it would be one of them.
    EXPECT_TRUE(fs::exists(base.string() + ".jpg"));
    EXPECT_TRUE(RowsGone(id));
}

TEST_F(MeteorDelete, DotInAFolderNameNeverShortensTheBase) {
    // No extension on the file name: the base is the whole text, never the
    // text up to the folder's dot ("data.v2/cam" + ".png").
    const fs::path picture = camera / "event";
    Touch(picture.string() + ".png");
    Touch(picture.string() + ".json");
    const fs::path wrongBase = data / "cam";
    Touch(wrongBase.string() + ".png");
    Touch(wrongBase.string() + ".json");
    // The file that would be hit if the path were cut at the dot of "data.v2" instead.
    Touch(fs::path(dir.path()) / "data.png");
    const int32_t id = AddEvent(picture);

    ASSERT_TRUE(db.DeleteMeteorEvent(id, {data}));
    EXPECT_FALSE(fs::exists(picture.string() + ".png"));
    EXPECT_FALSE(fs::exists(picture.string() + ".json"));
    EXPECT_TRUE(fs::exists(wrongBase.string() + ".png"));
    EXPECT_TRUE(fs::exists(wrongBase.string() + ".json"));
    EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "data.png"));
}

TEST_F(MeteorDelete, StoredVideoIsRemovedWhenItExistsElseTheDerivedClip) {
    const fs::path base = camera / "e1";
    const fs::path video = camera / "clips" / "e1.mp4";
    Touch(base.string() + ".png");
    Touch(base.string() + ".mp4");
    Touch(video);
    // The stored clip exists, so it is the one removed, and "e1.mp4" beside the picture stays.
    ASSERT_TRUE(db.DeleteMeteorEvent(AddEvent(base.string() + ".png", video), {data}));
    EXPECT_FALSE(fs::exists(video));
    EXPECT_TRUE(fs::exists(base.string() + ".mp4"));

    const fs::path base2 = camera / "e2";
    Touch(base2.string() + ".mp4");
    // The stored path names no file, so the clip derived from the picture, "e2.mp4", is removed in
    // its place.
    ASSERT_TRUE(db.DeleteMeteorEvent(AddEvent(base2.string() + ".png", camera / "gone.mp4"), {data}));
    EXPECT_FALSE(fs::exists(base2.string() + ".mp4"));
}

TEST_F(MeteorDelete, FilesOutsideTheAllowedFoldersStay) {
    struct Case {
        const char* name;
        fs::path picture;
    };
    // Paths through this link begin with the camera folder as text but lead to the outside folder.
    fs::create_directory_symlink(outside, camera / "link");
    // Comparing the paths as text would accept the last three. "cam.1/../../elsewhere" climbs to
    // the parent of data, and "data.v2-old" merely begins with the name "data.v2", so links and
    // dots must be resolved and whole folder names compared.
    const Case cases[] = {
        {"sibling folder", outside / "e.png"},
        {"through a link to another folder", camera / "link" / "s.png"},
        {"climbing out", camera / ".." / ".." / "elsewhere" / "f.png"},
        {"prefix of the root's name", fs::path(dir.path()) / "data.v2-old" / "g.png"},
    };
    for (const Case& c : cases) {
        Touch(c.picture);
        fs::path json = c.picture;
        json.replace_extension(".json");
        Touch(json);
        const int32_t id = AddEvent(c.picture);
        // Files left in place are no failure: the call still reports true and the rows are gone.
        EXPECT_TRUE(db.DeleteMeteorEvent(id, {data, camera})) << c.name;
        EXPECT_TRUE(fs::exists(c.picture)) << c.name;
        EXPECT_TRUE(fs::exists(json)) << c.name;
        EXPECT_TRUE(RowsGone(id)) << c.name;
    }
    // No allowed folder at all: nothing is removed.
    const fs::path inside = camera / "h.png";
    Touch(inside);
    EXPECT_TRUE(db.DeleteMeteorEvent(AddEvent(inside), {}));
    EXPECT_TRUE(fs::exists(inside));
}

TEST_F(MeteorDelete, MissingFilesAreNoErrorAndUnknownIdsTouchNothing) {
    const fs::path base = camera / "nofiles";
    const int32_t id = AddEvent(base.string() + ".png");
    // An unknown id reports false and leaves the stored event alone.
    EXPECT_FALSE(db.DeleteMeteorEvent(id + 100, {data}));
    EXPECT_FALSE(db.GetMeteorExtras({id}).empty());
    EXPECT_TRUE(db.DeleteMeteorEvent(id, {data}));
    EXPECT_TRUE(RowsGone(id));
    // The first delete took the row, so the same id is now unknown.
    EXPECT_FALSE(db.DeleteMeteorEvent(id, {data}));
}

TEST_F(MeteorDelete, SingleArgumentFormUsesTheStoredDataFolder) {
    const fs::path base = camera / "stored";
    Touch(base.string() + ".png");
    const int32_t id = AddEvent(base.string() + ".png");
    AppConfig config;
    config.data = data.string();
    // The form without a folder list takes the allowed folder from this saved configuration.
    db.SaveConfig(config);
    ASSERT_TRUE(db.DeleteMeteorEvent(id));
    EXPECT_FALSE(fs::exists(base.string() + ".png"));
}

TEST_F(MeteorDelete, SingleArgumentFormFallsBackToTheDataFolderBesideTheDatabase) {
    // No configuration row yet: start-up's default data folder still counts.
    const fs::path beside = fs::path(dir.path()) / "data" / "cam" / "e";
    Touch(beside.string() + ".png");
    Touch(outside / "o.png");
    ASSERT_TRUE(db.DeleteMeteorEvent(AddEvent(beside.string() + ".png")));
    EXPECT_FALSE(fs::exists(beside.string() + ".png"));
    // The fallback still limits deletion: this event's row goes, but its picture lies outside the
    // default folder and stays.
    ASSERT_TRUE(db.DeleteMeteorEvent(AddEvent(outside / "o.png")));
    EXPECT_TRUE(fs::exists(outside / "o.png"));
}

}  // namespace
