/*
 * Runs finished meteors through the saver and checks what each save leaves behind: files on disk,
 * database rows, entries in the latest list and the id counter. The SaverTest cases share the
 * fixture's database, configuration, context and temporary folder. They put their fakes into the
 * context before calling Save, and those fakes must live until it returns. Several cases then
 * break one step (folder, insert, picture, clip) to show how much of the event is undone. The
 * plain tests at the end call the image, thumbnail, sidecar and decision-table functions directly,
 * without the saver.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "events/event_files.h"
#include "events/event_image.h"
#include "events/event_paths.h"
#include "imaging/image_helpers.h"
#include "tests/events/saver_fixture.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

TEST_F(SaverTest, UnclassifiedEventHasItsFilesRowsAndListEntry) {
    FakeClipExporter clip;
    context.video_exporter = &clip;
    auto meteor = StreakMeteor(1, 320, 240);
    Save({meteor});

    const std::string base = Base(1);
    for (const char* ext : {".png", ".roi.png", ".net.png", ".json", ".mp4"})
        EXPECT_TRUE(fs::exists(base + ext)) << ext;
    const auto rows = MeteorRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, 1);
    EXPECT_EQ(rows[0].picture, base + ".png");
    EXPECT_EQ(rows[0].video, base + ".mp4");
    EXPECT_FALSE(rows[0].thumbnail.empty());
    const auto extras = ExtraRows();
    ASSERT_EQ(extras.size(), 1u);
    EXPECT_EQ(extras[0].meteor_id, 1);
    // No classifier ran, so the label is -1 and the time 0, and the stored rectangle is the
    // meteor's own box.
    EXPECT_EQ(extras[0].yolo_label, -1);
    EXPECT_EQ(extras[0].yolo_time, 0.0);
    EXPECT_EQ(extras[0].rect_left, meteor->box.left);
    EXPECT_EQ(extras[0].rect_right, meteor->box.right);
    // One letter per exporter call: begin, a write for each frame, end. A clip that fails closes
    // with A instead of E, as the later clip tests show.
    EXPECT_EQ(clip.calls, "BWWWWE");
    EXPECT_EQ(clip.request.fps, 10.0);
    EXPECT_EQ(clip.request.color, 0);

    const auto doc = nlohmann::json::parse(ReadFile(base + ".json"));
    EXPECT_EQ(doc["event_id"], 1);
    EXPECT_EQ(doc["camera_name"], "cam1");
    EXPECT_EQ(doc["files"]["image"], base + ".png");
    EXPECT_EQ(doc["files"]["video"], base + ".mp4");
    EXPECT_EQ(doc["yolo"]["label"], -1);
    EXPECT_EQ(doc["yolo"]["conf"], -1.0);
    EXPECT_EQ(doc["layout"], "yyyymmdd");
    EXPECT_EQ(doc["det_conf"], -1.0);
    // Parsing accepts any layout, so the final newline, the indent and the key order have to be
    // checked on the raw text.
    const std::string text = ReadFile(base + ".json");
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.find("\n    \"camera_id\": 1,"), std::string::npos);  // indent 4, sorted

    ASSERT_EQ(latest.size(), 1u);
    EXPECT_EQ(latest[0]->id, 1);
    // The list entry carries the id but none of the bulky data; the thumbnail was checked in the
    // database row above.
    EXPECT_TRUE(latest[0]->frames.empty());
    EXPECT_TRUE(latest[0]->trajectory.empty());
    EXPECT_TRUE(latest[0]->thumbnail.empty());
}

TEST_F(SaverTest, IdsFollowTheStore) {
    Meteor old;
    old.id = 41;
    db.Storage().Replace(MeteorTable(), old);
    // The highest stored id is 41, so this event becomes 42 although the counter never saw the old
    // row.
    Save({StreakMeteor(1, 160, 120)});
    EXPECT_EQ(MeteorIdCounter, 42);
    EXPECT_TRUE(fs::exists(Base(42) + ".png"));

    // The newest rows were deleted and the counter ran ahead: the id comes
    // from what the store holds, and names, rows and sidecar all take it.
    db.Storage().RemoveByKey(MeteorTable().def, 42);
    MeteorIdCounter = 120;
    Save({StreakMeteor(1, 160, 120)});
    // With 42 deleted, the store's highest id is 41 again, so the new event is 42 and not 121.
    EXPECT_EQ(MeteorIdCounter, 42);
    const auto rows = MeteorRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].id, 42);
    EXPECT_EQ(rows[1].picture, Base(42) + ".png");
    EXPECT_EQ(nlohmann::json::parse(ReadFile(Base(42) + ".json"))["event_id"], 42);
    EXPECT_EQ(ExtraRows().back().meteor_id, 42);
}

// The UI edits its own configuration while the saver runs: each event is
// saved against the copy published before it, and nothing is saved (the
// meteors wait) while no copy exists yet.
TEST_F(SaverTest, EachEventTakesTheConfigurationPublishedBeforeIt) {
    std::vector<std::shared_ptr<const AppConfig>> published;
    size_t taken = 0;
    // Without the fixed configuration the callback below is the only source.
    context.app_config = nullptr;
    context.current_app_config = [&]() -> std::shared_ptr<const AppConfig> {
        if (published.empty()) return nullptr;
        // Hands out the copies in order and then stays on the last, so an extra call cannot run
        // past the end. The empty case returns before taken moves, so the first event still gets
        // index 0 and the second gets index 1.
        return published[std::min(taken++, published.size() - 1)];
    };
    MeteorQueue queue;
    queue.enqueue(StreakMeteor(1, 160, 120));
    SaveQueuedMeteors(queue, context);
    // Nothing else uses this queue, so its approximate size can be compared exactly.
    EXPECT_EQ(queue.size_approx(), 1u);
    EXPECT_TRUE(MeteorRows().empty());

    auto first = std::make_shared<AppConfig>(config);
    auto second = std::make_shared<AppConfig>(config);
    // 0.25 is exact in both float and double, so the sidecar value can be compared without a
    // tolerance.
    second->detConf = 0.25f;
    published = {first, second};
    // Joins the meteor still waiting from the first call, so one call now saves two events under
    // two configurations.
    queue.enqueue(StreakMeteor(1, 160, 120));
    SaveQueuedMeteors(queue, context);
    ASSERT_EQ(MeteorRows().size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(ReadFile(Base(1) + ".json"))["det_conf"], -1.0);
    EXPECT_EQ(nlohmann::json::parse(ReadFile(Base(2) + ".json"))["det_conf"], 0.25);
}

// Outcome and accept are what the fake classifier answers; the other fields are what the saver
// must make of it. The label is compared only for stored events.
struct ClassifierCase {
    const char* name;
    DetectOutcome outcome;
    bool accept;
    bool stored;
    int32_t label;
    const char* diagnostic;
};

TEST_F(SaverTest, ClassifierDecisionTable) {
    // A classifier that fails must not cost the event: it is stored unclassified with -1. Finding
    // no box is a rejection even though accept is true, so accept counts only when there are
    // detections.
    const ClassifierCase cases[] = {
        {"accepted", DetectOutcome::Detections, true, true, 1, "accept"},
        {"rejected", DetectOutcome::Detections, false, false, 0, "reject"},
        {"no box at all", DetectOutcome::NoDetection, true, false, 0, "reject"},
        {"classifier error", DetectOutcome::Failed, true, true, -1, "classifier_unavailable"},
    };
    const std::string diag = dir / "diag";
    ClassifyWithDiagnostics(1, diag);
    for (const ClassifierCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClassifier classifier;
        classifier.outcome = c.outcome;
        classifier.accept = c.accept;
        context.classifier = &classifier;
        // The cases share one database and one list, so each is judged by what it adds to the
        // counts before it.
        const size_t rows_before = MeteorRows().size(), latest_before = latest.size();
        const int32_t counter_before = MeteorIdCounter;
        const auto meteor = StreakMeteor(1, 320, 240);
        Save({meteor});
        EXPECT_TRUE(meteor->frames.empty());  // whoever else keeps the record keeps no pictures
        EXPECT_EQ(MeteorRows().size(), rows_before + (c.stored ? 1 : 0));
        EXPECT_EQ(latest.size(), latest_before + (c.stored ? 1 : 0));
        // A rejected event uses up no id: from a counter of n the four cases leave n+1, n+1, n+1
        // and n+2.
        EXPECT_EQ(MeteorIdCounter, counter_before + (c.stored ? 1 : 0));
        if (c.stored) {
            EXPECT_EQ(ExtraRows().back().yolo_label, c.label);
            if (c.label == 1) {
                EXPECT_EQ(ExtraRows().back().rect_left, 81);  // the classifier's box, not the meteor's
                EXPECT_EQ(ExtraRows().back().yolo_time, kEventTime);
            }
        }
        const std::string table = ReadFile(diag + "/builtin_classifier.tsv");
        // Starting at size - 2 skips the newline that ends the file and finds the one before the
        // last row. Without this, the third case could pass on the \"reject\" row written by the
        // second.
        const size_t last = table.rfind('\n', table.size() - 2);
        EXPECT_NE(table.find(std::string("\t") + c.diagnostic + "\t", last), std::string::npos) << table;
    }
    const std::string table = ReadFile(diag + "/builtin_classifier.tsv");
    EXPECT_EQ(table.rfind("time\tcam_id\tdecision", 0), 0u);
    // The search starts at 1 to pass over the header at position 0; any hit would be a second
    // header.
    EXPECT_EQ(table.find("time\t", 1), std::string::npos);  // the header once
}

TEST_F(SaverTest, FolderThatCannotBeMadeStoresNothing) {
    fs::create_directories(dir / "cam1");
    // The parent folder has to exist first, as a stream creates no folders. The temporary stream
    // closes at the end of this statement, before the save begins.
    std::ofstream(Folder()) << "a file where the folder belongs";
    Save({StreakMeteor(1, 160, 120)});
    EXPECT_TRUE(MeteorRows().empty());
    EXPECT_TRUE(latest.empty());
    EXPECT_EQ(MeteorIdCounter, 0);
    // The one file counted is the blocker itself.
    EXPECT_EQ(EventFiles().size(), 1u);
}

// Database failures: the event leaves no row and no file behind, and keeps
// no id the store could give to the next event.
struct DbFailureCase {
    const char* name;
    const char* trigger;
};

TEST_F(SaverTest, DatabaseFailureLeavesNothingHalfStored) {
    // The first trigger stops the event at its main row. The second lets that row through and
    // fails only the extra one, so the meteor row must be taken back as well.
    const DbFailureCase cases[] = {
        {"meteor insert", "CREATE TRIGGER t BEFORE INSERT ON meteor BEGIN SELECT RAISE(ABORT, 'disk full'); END"},
        {"meteorExtra insert",
         "CREATE TRIGGER t BEFORE INSERT ON meteorExtra BEGIN SELECT RAISE(ABORT, 'disk full'); END"},
    };
    for (const DbFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        db.Storage().Exec(c.trigger);
        auto meteor = StreakMeteor(1, 160, 120);
        Save({meteor});
        // Both cases name their trigger t, so it must go before the next one can be created.
        db.Storage().Exec("DROP TRIGGER t");
        EXPECT_TRUE(MeteorRows().empty());
        EXPECT_TRUE(ExtraRows().empty());
        EXPECT_TRUE(EventFiles().empty());
        // The caller's record is reset too, so it no longer points to an event or a picture that
        // does not exist.
        EXPECT_EQ(meteor->id, -1);
        EXPECT_TRUE(meteor->picture.empty());
    }
}

TEST_F(SaverTest, PictureThatCannotBeWrittenTakesTheRowsBack) {
    // The fresh database gives the first event id 1, which makes the blocked name predictable.
    fs::create_directories(Base(1) + ".png");  // a folder blocks the picture's name
    auto meteor = StreakMeteor(1, 160, 120);
    Save({meteor});
    EXPECT_TRUE(MeteorRows().empty());
    EXPECT_TRUE(ExtraRows().empty());
    EXPECT_TRUE(EventFiles().empty());
    EXPECT_EQ(meteor->id, -1);
    ASSERT_EQ(latest.size(), 1u);  // listed, but not as a stored event
}

// An exception inside the clip aborts the exporter, undoes the event, and
// the meteors behind it are still saved.
TEST_F(SaverTest, ExceptionInTheClipAbortsAndTheQueueGoesOn) {
    FakeClipExporter clip;
    clip.throw_on_write = true;
    context.video_exporter = &clip;
    auto first = StreakMeteor(1, 160, 120);
    auto second = StreakMeteor(2, 160, 120);
    Save({first, second});
    // Both events share this exporter, so only the first three calls are compared: begin, the
    // write that throws, abort.
    EXPECT_EQ(clip.calls.substr(0, 3), "BWA");
    const auto rows = MeteorRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].camid, 2);
    EXPECT_EQ(first->id, -1);
    for (const std::string& f : EventFiles()) EXPECT_EQ(f.find("cam1"), std::string::npos) << f;
}

TEST_F(SaverTest, FailedFrameWriteAbortsTheClipOnly) {
    FakeClipExporter clip;
    clip.fail_write = true;
    context.video_exporter = &clip;
    Save({StreakMeteor(1, 160, 120)});
    EXPECT_EQ(clip.calls, "BWA");
    ASSERT_EQ(MeteorRows().size(), 1u);
    // A write that reports failure costs only the clip: the row stays, with an empty video path. A
    // write that throws, as in the test above, undoes the whole event.
    EXPECT_EQ(MeteorRows()[0].video, "");
}

TEST_F(SaverTest, ClipFrameRateAndColour) {
    struct Case {
        float fps;
        int color_scale;
        double request_fps;
        int32_t color;
    };
    // Rates that are zero, negative or not a number fall back to 25. NaN needs its own row because
    // every ordered comparison with it is false, so a check for fps <= 0 alone would let it
    // through. The last rate is widened from float, since 29.97f is about 29.9699993 and differs
    // from the double 29.97.
    const Case cases[] = {{0.0f, 0, 25.0, 0},
                          {-3.0f, 0, 25.0, 0},
                          {std::nanf(""), 1, 25.0, 1},
                          {29.97f, 1, static_cast<double>(29.97f), 1}};
    for (const Case& c : cases) {
        // A new exporter for each case starts with an empty call string.
        FakeClipExporter clip;
        context.video_exporter = &clip;
        auto meteor = StreakMeteor(1, 160, 120, 3, c.color_scale);
        meteor->fps = c.fps;
        Save({meteor});
        EXPECT_EQ(clip.request.fps, c.request_fps);
        EXPECT_EQ(clip.request.color, c.color);
        EXPECT_EQ(clip.calls, "BWWWE");
    }
}

// Colour views kept at twice the detector's size: the event image is the
// colour size and the meteor's box reaches the classifier in its pixels.
TEST_F(SaverTest, DetectorPixelsAreScaledToTheEventImage) {
    FakeClassifier classifier;
    context.classifier = &classifier;
    config.detConf = 0.5f;
    auto meteor = StreakMeteor(1, 160, 120, 3, 2);
    // Copied in detector pixels before the save, so the expected values do not depend on what the
    // save does to the record.
    const auto box = meteor->box;
    Save({meteor});
    ASSERT_EQ(classifier.seen_size, (std::vector<uint64_t>{320, 240}));
    EXPECT_EQ(classifier.seen_box, (std::vector<int64_t>{box.left * 2, box.top * 2, box.right * 2, box.bottom * 2}));
    ASSERT_EQ(MeteorRows().size(), 1u);
    EXPECT_EQ(ExtraRows()[0].rect_right, box.right * 2);
    EXPECT_EQ(MeteorRows()[0].endX, meteor->endX);
    // The streak ends at detector column 40 + 24 = 64, which is 128 in the doubled image; the row
    // and the record must agree on it.
    EXPECT_EQ(meteor->endX, (40 + 24) * 2);
}

TEST_F(SaverTest, EmptyQueueSeedsTheCounterUntilTheStoreHasEvents) {
    Save({});
    EXPECT_EQ(MeteorIdCounter, 0);
    Meteor old;
    old.id = 7;
    db.Storage().Replace(MeteorTable(), old);
    Save({});
    // An empty queue still reads the store while the counter is 0, so a row that appears later is
    // picked up and the counter becomes 7.
    EXPECT_EQ(MeteorIdCounter, 7);
}

TEST(EventImageTest, MaximumOfSnapshotsPassingOverOddSizes) {
    auto meteor = StreakMeteor(1, 64, 48, 3);
    auto odd = std::make_shared<Simd::Motion::vtFrame>();
    odd->image = MakeFilledImage(32, 24, ImageFormatGray8, 255, 0, 0);
    // Placed second, so the first snapshot still sets the image size to 64 by 48. The null entry
    // added at the end must be passed over as well.
    meteor->frames.insert(meteor->frames.begin() + 1, odd);
    meteor->frames.push_back(nullptr);
    const Image image = BuildEventImage(*meteor);
    ASSERT_EQ(image.width, 64u);
    ASSERT_EQ(image.format, ImageFormatGray8);
    // The middle row crosses the streak: columns 16 to 39 hold its brightest value, 240, and
    // columns 15 and 40 the background, 20.
    const uint8_t* row = image.Row(24);
    for (int x = 16; x < 16 + 24; ++x) EXPECT_EQ(row[x], 240) << x;
    EXPECT_EQ(row[15], 20);
    EXPECT_EQ(row[40], 20);
    // The odd snapshot is only 24 rows high, so copied in place it would show in rows 0 to 23 and
    // not in row 24 checked above.
    EXPECT_EQ(image.Row(0)[0], 20);  // the odd 255 snapshot did not leak in
}

TEST(EventImageTest, ThumbnailSizes) {
    struct Case {
        // A width of 0 means there is no crop, and the thumbnail comes from the event image.
        uint64_t roi_w, roi_h;
        int64_t l, t, r, b;
        uint64_t w, h;
    };
    // The longer side is brought down to 256 and smaller cuts keep their size: 300x120 gives 120 *
    // 256 / 300 = 102.4, so 102, while 200x100 is not enlarged. A box from 600 to 700 in a 640
    // wide image leaves 40 columns. The whole 640x700 image gives 640 * 256 / 700 = 234.06, so
    // 234. All these fractions are below one half, so the table does not tell rounding from
    // truncation.
    const Case cases[] = {
        {300, 120, 0, 0, 0, 0, 256, 102},                                           // the crop, longer side 256
        {0, 0, 100, 0, 110, 600, 4, 256},                                           // the box cut from the image
        {0, 0, 100, 100, 300, 200, 200, 100}, {0, 0, 600, -50, 700, 100, 40, 100},  // box partly outside: clamped
        {0, 0, 700, 10, 650, 20, 234, 256},                                         // nothing left: the whole image
    };
    const Image event = MakeFilledImage(640, 700, ImageFormatGray8, 9, 0, 0);
    for (const Case& c : cases) {
        Meteor meteor;
        meteor.box = {c.l, c.t, c.r, c.b};
        const Image roi = c.roi_w ? MakeFilledImage(c.roi_w, c.roi_h, ImageFormatBgr24, 1, 2, 3) : Image();
        const Image thumb = MakeMeteorThumbnail(meteor, event, roi);
        EXPECT_EQ(thumb.width, c.w);
        EXPECT_EQ(thumb.height, c.h);
    }
}

TEST(EventImageTest, SidecarReplacesBrokenUtf8) {
    MeteorSaveContext context;
    AppConfig config;
    config.detConf = 0.55f;
    context.app_config = &config;
    MeteorClassification classification;
    MeteorOutputPaths paths;
    // The byte E9 alone is not valid UTF-8, and the JSON library throws on such text by default.
    // The sidecar must instead carry U+FFFD, the bytes EF BF BD.
    paths.camera_tag = "East\xE9";
    Meteor meteor;
    const auto doc = nlohmann::json::parse(MeteorSidecarJson(meteor, context, classification, paths, "b"));
    EXPECT_EQ(doc["camera_name"], "East\xEF\xBF\xBD");
    // The float is widened before comparing, because 0.55f and the double 0.55 are different
    // numbers.
    EXPECT_EQ(doc["det_conf"].get<double>(), static_cast<double>(0.55f));
    EXPECT_EQ(doc["yolo"]["box"]["left"], 0);
}

}  // namespace

namespace {

TEST(ClassifierTableTest, RowsFollowTheCameraSettingsAndPrintFloatsAsG15) {
    TempDir dir;
    AppConfig config;
    CameraConfig off;
    off.id = 2;
    off.diagnostics = false;
    off.diagnosticsDir = dir / "off";
    config.cameras.push_back(off);
    MeteorSaveContext context;
    context.app_config = &config;
    context.diagnostics_enabled = true;  // defaults for cameras not in the list
    context.diagnostics_dir = dir / "defaults";
    Meteor meteor;
    // Twelve significant digits, and .25 is exact in binary, so the time prints in full within 15
    // digits.
    meteor.eventTime = 1723496587.25;
    meteor.box = {1, 2, 3, 4};
    MeteorClassification c;
    c.decision = 1;
    c.confidence = 0.85f;

    meteor.camid = 2;  // listed with diagnostics off: nothing, despite the defaults
    AppendClassifierDecision(context, meteor, c, "accept");
    EXPECT_FALSE(fs::exists(dir / "off/builtin_classifier.tsv"));
    // Checked before the unlisted camera is used, because its rows create this very file.
    EXPECT_FALSE(fs::exists(dir / "defaults/builtin_classifier.tsv"));

    meteor.camid = 5;  // not listed: the context's defaults
    AppendClassifierDecision(context, meteor, c, "accept");
    c.confidence = -1.0f;
    AppendClassifierDecision(context, meteor, c, "preview_only");
    // Two appends give one header and two rows, in a folder the test never made. 0.85f shows its
    // float error at 15 digits, while -1 and 0 print without decimals. The label stays 1 in the
    // second row because it follows the decision, not the confidence.
    EXPECT_EQ(ReadFile(dir / "defaults/builtin_classifier.tsv"),
              "time\tcam_id\tdecision\tlabel\tconf\tleft\ttop\tright\tbottom\tduration\tspeed\tlength\n"
              "1723496587.25\t5\taccept\t1\t0.850000023841858\t1\t2\t3\t4\t0\t0\t0\n"
              "1723496587.25\t5\tpreview_only\t1\t-1\t1\t2\t3\t4\t0\t0\t0\n");
}

}  // namespace
