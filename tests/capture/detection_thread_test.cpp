// The detection step and loop: pending meteors, merge, shape filter, the
// meteor-queue backlog, the day/night gate and the flush at stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "capture/save_pending.h"
#include "platform/wall_clock.h"
#include "tests/capture/fake_camera.h"
#include "tests/support/log_capture.h"
#include "tests/capture/cam_test_view.h"
#include "tests/capture/coded_pictures.h"

namespace {

using namespace std::chrono_literals;

std::shared_ptr<FrameBundle> SmallFrame() {
    Image gray(8, 8, ImageFormatGray8);
    for (uint64_t y = 0; y < 8; ++y) std::fill_n(gray.Row(y), 8, uint8_t(30));
    return std::make_shared<FrameBundle>(std::move(gray), FrameFormat::GRAY8);
}

// A straight meteor far from every other one made here.
MeteorPtr Lone(int i, double t0) {
    return MakeTestMeteor(100 + 300 * i, 100 + 200 * i, 110 + 300 * i, 100 + 200 * i, t0, 0.2);
}

// The steady clock the cameras of these tests read: set by hand.
double steady_now = 0.0;
double TestSteadyClock() {
    return steady_now;
}

// The shortest hold: held meteors wait 1 s after their end.
CameraConfig ShortHold() {
    CameraConfig config = FakeCameraConfig("cam0");
    config.timeLimit = 1.0f;
    return config;
}

class DetectionStep : public ::testing::Test {
protected:
    std::shared_ptr<CamPlugin> Camera(CameraConfig config = ShortHold()) {
        auto camera = rig.Make(config, &detector);
        CamTestView::SetClock(*camera, TestSteadyClock);
        steady_now = 0.0;
        return camera;
    }
    // One detection step at wall time `t`, taken when the steady clock reads `steady`.
    static void Step(CamPlugin& camera, double t, double steady) {
        steady_now = steady;
        CamTestView::ProcessFrame(camera, SmallFrame(), t);
    }
    // One detection step with both clocks reading the same.
    static void Step(CamPlugin& camera, double t) { Step(camera, t, t); }
    // Frames until 100.0 s, then the camera withholds the pictures up to 100.5 s.
    static void WithholdPictures(CamPlugin& camera) {
        Step(camera, 99.96);
        Step(camera, 100.0);
        auto resumed = SmallFrame();
        resumed->resumed = true;
        steady_now = 100.5;
        CamTestView::ProcessFrame(camera, resumed, 100.5);
    }
    // What the camera saves of `tracks`, each found in turn after pictures
    // were withheld, and once their holds are over.
    std::vector<MeteorPtr> SavedAfterWithheldPictures(CamPlugin& camera, const std::vector<MeteorPtr>& tracks) {
        WithholdPictures(camera);
        double t = 100.5;
        for (const MeteorPtr& track : tracks) {
            detector->Script({track});
            t = std::max(t, track->eventTime + track->duration) + 0.3;
            Step(camera, t);
        }
        Step(camera, t + 5.0);
        std::vector<MeteorPtr> out;
        DrainQueue(rig.queue, &out);
        return out;
    }
    FakeCameraRig rig;
    RecordingBackend* detector = nullptr;
};

// Pictures withheld as damaged leave damage the decoder did not flag in the
// pictures around them, which the detector can take for a short track: a
// track that travels less than a coding block and a bit beside them, or a
// little further at a crawl or in a jump that then hardly moves, or one
// that only switches between two places, or one of a few pieces each wider
// across its path than a meteor's streak (a few more if it also stood
// still, more still if it stood at each place), is not saved; one that
// travels further, or as far at a meteor's pace, or one far from them, is.
TEST_F(DetectionStep, AShortTrackBesideWithheldPicturesIsTakenForTheDamage) {
    auto camera = Camera();
    // A track to the right from (x, y) at 100.6 s, through points `after`
    // seconds and `dx` pixels on.
    struct Along {
        double after;
        int dx;
    };
    const auto Track = [](int x, int y, std::initializer_list<Along> steps) {
        const Along& last = *(steps.end() - 1);
        MeteorPtr m = MakeTestMeteor(x, y, x + last.dx, y, 100.6, last.after);
        for (const Along& s : steps) {
            Simd::Motion::Detector::TrajectoryPoint p;
            p.time = m->eventTime + s.after;
            p.point.x = x + s.dx;
            p.point.y = y;
            m->trajectory.push_back(p);
        }
        return m;
    };
    // Each piece of a track `w` x `h` pixels, as the detector found it.
    const auto Sized = [](MeteorPtr m, int w, int h) {
        for (auto& p : m->trajectory)
            p.rect = {p.point.x - w / 2, p.point.y - h / 2, p.point.x - w / 2 + w, p.point.y - h / 2 + h};
        return m;
    };
    const std::initializer_list<Along> kStandingAtEach = {{0.0, 0},   {0.04, 0}, {0.08, 0},  {0.12, 40},
                                                          {0.16, 40}, {0.2, 40}, {0.24, 80}, {0.28, 80}};
    struct Case {
        const char* name;
        MeteorPtr track;
        bool saved;
    } cases[] = {
        {"short, just after them", MakeTestMeteor(100, 100, 110, 104, 100.6, 0.12), false},
        {"long, just after them", MakeTestMeteor(100, 150, 160, 154, 100.6, 0.24), true},
        {"short, ended just before them", MakeTestMeteor(300, 100, 300, 112, 99.8, 0.2), false},
        // A link that damages packets damages some unflagged around them too.
        {"short, ended 3 s before them", MakeTestMeteor(300, 200, 300, 212, 96.8, 0.2), false},
        {"a little longer, crawling", MakeTestMeteor(100, 300, 127, 300, 100.6, 0.5), false},
        {"as long at a meteor's pace", WithTrack(MakeTestMeteor(100, 400, 127, 400, 100.6, 0.12), 4), true},
        // 600 px/s for a frame, then 25 px/s.
        {"as long, jumping and then hardly moving", Track(100, 500, {{0.0, 0}, {0.04, 24}, {0.16, 27}}), false},
        // A meteor cut by withheld pictures: 150 px/s, then 525 px/s.
        {"as long, a meteor's uneven pace", Track(100, 600, {{0.0, 0}, {0.04, 6}, {0.08, 27}}), true},
        {"short, 6 s after them", MakeTestMeteor(500, 100, 510, 104, 106.5, 0.12), true},
        // A block of damage switching on and off: two places, however far
        // apart, standing still at one of them.
        {"at two places, standing at the second", Track(100, 700, {{0.0, 0}, {0.08, 68}, {0.2, 68}}), false},
        {"at two places, standing at the first", Track(100, 800, {{0.0, 0}, {0.04, 0}, {0.08, 150}}), false},
        {"at two places without standing", Track(100, 1000, {{0.0, 0}, {0.04, 40}}), true},
        {"at three places, standing at one", Track(100, 1100, {{0.0, 0}, {0.04, 40}, {0.08, 40}, {0.12, 80}}), true},
        // Blocks of damage are a coding block across whichever way they
        // jump; a meteor's streak is a few pixels across its path.
        {"at two places, blocks across its path", Sized(Track(100, 1200, {{0.0, 0}, {0.04, 40}}), 16, 16), false},
        {"at three places, two of them blocks across its path",
         [&] {
             MeteorPtr m = Sized(Track(100, 1300, {{0.0, 0}, {0.04, 40}, {0.08, 80}}), 16, 16);
             m->trajectory[1].rect.bottom = m->trajectory[1].rect.top + 3;
             return m;
         }(),
         false},
        {"at three places, a streak across its path",
         Sized(Track(100, 1400, {{0.0, 0}, {0.04, 15}, {0.08, 30}}), 20, 3), true},
        {"at four places, blocks across its path",
         Sized(Track(100, 1500, {{0.0, 0}, {0.04, 30}, {0.08, 60}, {0.12, 90}}), 16, 16), true},
        // A meteor moves in every picture.
        {"at four places standing at one, blocks across its path",
         Sized(Track(100, 1600, {{0.0, 0}, {0.04, 30}, {0.08, 30}, {0.12, 60}, {0.16, 90}}), 16, 16), false},
        {"at six places standing at one, blocks across its path",
         Sized(Track(100, 1700, {{0.0, 0}, {0.04, 30}, {0.08, 30}, {0.12, 60}, {0.16, 90}, {0.2, 120}, {0.24, 150}}),
               16, 16),
         true},
        // Blocks switching on and off at a few places stand at each; an
        // aircraft crawling under a pixel a picture does too, but is narrow.
        {"at three places standing at each, blocks across its path", Sized(Track(100, 1800, kStandingAtEach), 16, 16),
         false},
        {"at three places standing at each, a streak across its path", Sized(Track(100, 1900, kStandingAtEach), 20, 3),
         true},
    };
    std::vector<MeteorPtr> tracks;
    for (const Case& c : cases) tracks.push_back(c.track);
    const std::vector<MeteorPtr> out = SavedAfterWithheldPictures(*camera, tracks);
    for (const Case& c : cases) {
        const bool saved = std::any_of(out.begin(), out.end(), [&](const MeteorPtr& m) { return m == c.track; });
        EXPECT_EQ(saved, c.saved) << c.name;
    }
}

// Beside damage the detector can carry a meteor's track on into the damage
// near it: blocks far wider across its way than its streak, or after a gap
// of withheld pictures a piece off its line. The meteor is saved without
// them; a meteor cut by withheld pictures that carries on along its line is
// saved whole, as is one that would be left too short to tell from the
// damage, and away from damage nothing is cut.
TEST_F(DetectionStep, AMeteorCarriedOnIntoDamageIsSavedWithoutIt) {
    auto camera = Camera();
    struct Piece {
        double after;
        int x, y, w, h;
    };
    // A track at `t0` through `pieces`, each a box `w` x `h` about its point.
    const auto Track = [](double t0, const std::vector<Piece>& pieces) {
        const Piece& first = pieces.front();
        const Piece& last = pieces.back();
        MeteorPtr m = MakeTestMeteor(first.x, first.y, last.x, last.y, t0 + first.after, last.after - first.after);
        for (const Piece& s : pieces) {
            Simd::Motion::Detector::TrajectoryPoint p;
            p.time = t0 + s.after;
            p.point = {s.x, s.y};
            p.rect = {s.x - s.w / 2, s.y - s.h / 2, s.x - s.w / 2 + s.w, s.y - s.h / 2 + s.h};
            m->trajectory.push_back(p);
        }
        return m;
    };
    // A meteor's streak along row `y`, 12 x 4 px, from x 100 to 160 over 0.12 s.
    const auto Streak = [](int y) {
        return std::vector<Piece>{
            {0.0, 100, y, 12, 4}, {0.04, 120, y, 12, 4}, {0.08, 140, y, 12, 4}, {0.12, 160, y, 12, 4}};
    };
    const auto Then = [](std::vector<Piece> a, const std::vector<Piece>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        MeteorPtr track;
        int beginX, endX;
        double eventTime, duration;
    } cases[] = {
        {"blocks at its end", Track(100.6, Then(Streak(100), {{0.16, 175, 108, 30, 30}, {0.2, 190, 115, 30, 30}})), 100,
         160, 100.6, 0.12},
        {"off its line after a gap", Track(101.6, Then(Streak(300), {{0.32, 260, 320, 8, 4}})), 100, 160, 101.6, 0.12},
        {"off its line before a gap at its start", Track(102.6, Then({{-0.3, 60, 516, 4, 4}}, Streak(500))), 100, 160,
         102.6, 0.12},
        {"on its line after a gap", Track(103.6, Then(Streak(700), {{0.44, 320, 700, 12, 4}})), 100, 320, 103.6, 0.44},
        // Cut, two pieces of 12 px would be the damage's own flicker.
        {"blocks after two pieces",
         Track(104.6, {{0.0, 100, 1100, 12, 4}, {0.04, 112, 1100, 12, 4}, {0.08, 130, 1108, 30, 30}}), 100, 130, 104.6,
         0.08},
        {"blocks at its end, 6 s after the damage", Track(106.6, Then(Streak(900), {{0.16, 175, 908, 30, 30}})), 100,
         175, 106.6, 0.16},
    };
    std::vector<MeteorPtr> tracks;
    for (const Case& c : cases) tracks.push_back(c.track);
    const std::vector<MeteorPtr> out = SavedAfterWithheldPictures(*camera, tracks);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto saved = std::find(out.begin(), out.end(), c.track);
        ASSERT_NE(saved, out.end());
        EXPECT_EQ(c.track->beginX, c.beginX);
        EXPECT_EQ(c.track->endX, c.endX);
        EXPECT_NEAR(c.track->eventTime, c.eventTime, 1e-9);
        EXPECT_NEAR(c.track->duration, c.duration, 1e-9);
    }
}

// Damage in a stream's first pictures comes before any the decoder could
// flag: a camera that withholds damage marks its stream's first picture,
// and a short track in the seconds after it is taken for the damage. So is
// one after a picture the camera let go but marked as changing the way
// unflagged damage does. A camera that marks nothing loses no short meteor.
TEST_F(DetectionStep, AShortTrackJustAfterAMarkedPictureIsTakenForTheDamage) {
    enum Mark { kNone, kStreamStart, kUnsettled };
    struct Case {
        const char* name;
        Mark mark;
        MeteorPtr track;
        bool saved;
    } cases[] = {
        {"short, at a marked start", kStreamStart, MakeTestMeteor(100, 100, 110, 104, 100.08, 0.12), false},
        {"long, at a marked start", kStreamStart, MakeTestMeteor(100, 150, 160, 154, 100.08, 0.24), true},
        {"short, 6 s after a marked start", kStreamStart, MakeTestMeteor(100, 100, 110, 104, 106.0, 0.12), true},
        {"short, at an unmarked start", kNone, MakeTestMeteor(100, 100, 110, 104, 100.08, 0.12), true},
        {"short, after an unsettled picture", kUnsettled, MakeTestMeteor(100, 100, 110, 104, 100.08, 0.12), false},
        {"long, after an unsettled picture", kUnsettled, MakeTestMeteor(100, 150, 160, 154, 100.08, 0.24), true},
        {"short, 6 s after an unsettled picture", kUnsettled, MakeTestMeteor(100, 100, 110, 104, 106.0, 0.12), true},
    };
    for (const Case& c : cases) {
        auto camera = Camera();
        if (c.mark == kUnsettled) Step(*camera, 99.96);
        auto marked = SmallFrame();
        marked->resumed = c.mark == kStreamStart;
        marked->unsettled = c.mark == kUnsettled;
        steady_now = 100.0;
        CamTestView::ProcessFrame(*camera, marked, 100.0);
        detector->Script({c.track});
        const double t = c.track->eventTime + c.track->duration + 0.3;
        Step(*camera, t);
        Step(*camera, t + 5.0);
        std::vector<MeteorPtr> out;
        DrainQueue(rig.queue, &out);
        const bool saved = std::any_of(out.begin(), out.end(), [&](const MeteorPtr& m) { return m == c.track; });
        EXPECT_EQ(saved, c.saved) << c.name;
    }
}

// Damage flickers in and out of the pictures after it, where a meteor shows
// in every picture it crosses: a track beside withheld pictures that shows
// in under half of the pictures over its span that the detector was given
// is taken for the damage. Pictures withheld count nothing against a track,
// and away from damage none does; nor does a plug-in detector's track, whose
// points may be sparser by design.
TEST_F(DetectionStep, ATrackSeenInFewOfThePicturesOverItsSpanBesideDamageIsTakenForIt) {
    const auto PictureTime = [](int i) { return 100.54 + 0.04 * i; };
    const std::vector<int> kAll = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        const char* name;
        bool damage;                 // pictures withheld up to 100.5 s
        bool builtin;                // points name every picture the track showed in
        std::vector<int> delivered;  // the pictures the detector was given
        std::vector<int> shown;      // those the track shows in, 40 px apart
        bool saved;
    } cases[] = {
        {"in 3 of 9 pictures", true, true, kAll, {1, 5, 9}, false},
        {"in 4 of 9 pictures", true, true, kAll, {1, 2, 5, 9}, false},
        {"in 5 of 9 pictures", true, true, kAll, {1, 3, 5, 7, 9}, true},
        {"in each of 9 pictures", true, true, kAll, {1, 2, 3, 4, 5, 6, 7, 8, 9}, true},
        {"in 3 pictures, the others withheld", true, true, {0, 1, 5, 9}, {1, 5, 9}, true},
        {"in 3 of 9 pictures, away from damage", false, true, kAll, {1, 5, 9}, true},
        {"in 3 of 9 pictures, from a plug-in", true, false, kAll, {1, 5, 9}, true},
    };
    for (const Case& c : cases) {
        auto camera = Camera();
        detector->points_each_picture = c.builtin;
        if (c.damage)
            WithholdPictures(*camera);
        else
            Step(*camera, 100.5);
        const int first = c.shown.front(), last = c.shown.back();
        MeteorPtr track = MakeTestMeteor(100, 100, 100 + 40 * (last - first), 100, PictureTime(first),
                                         PictureTime(last) - PictureTime(first));
        for (int i : c.shown) {
            Simd::Motion::Detector::TrajectoryPoint p;
            p.time = PictureTime(i);
            p.point.x = 100 + 40 * (i - first);
            p.point.y = 100;
            track->trajectory.push_back(p);
        }
        for (int i : c.delivered) {
            if (i == c.delivered.back()) detector->Script({track});
            Step(*camera, PictureTime(i));
        }
        Step(*camera, PictureTime(c.delivered.back()) + 5.0);
        std::vector<MeteorPtr> out;
        DrainQueue(rig.queue, &out);
        const bool saved = std::any_of(out.begin(), out.end(), [&](const MeteorPtr& m) { return m == track; });
        EXPECT_EQ(saved, c.saved) << c.name;
    }
}

// A picture decoded from wrong data is wrong in whole coding blocks. A
// short track beside withheld pictures whose pieces changed so, each
// against the picture before it, is taken for the damage, however narrow
// its boxes. Drawn as a meteor's streak it is saved; so it is away from
// damage, or when it travels further than damage drifts (a meteor the
// damage struck), or where the camera reduces its pictures and the grid
// is lost.
TEST_F(DetectionStep, AShortTrackThatChangedWholeCodingBlocksBesideDamageIsTakenForIt) {
    enum Piece { kBlocks, kStreak };
    struct Case {
        const char* name;
        Piece piece;
        bool damage;  // pictures withheld up to 100.5 s
        int step;     // px a picture, over three pictures
        float downscale;
        bool saved;
    } cases[] = {
        {"blocks beside damage", kBlocks, true, 12, 1.0f, false},
        {"a streak beside damage", kStreak, true, 12, 1.0f, true},
        {"blocks away from damage", kBlocks, false, 12, 1.0f, true},
        {"blocks beside damage, 64 px on", kBlocks, true, 32, 1.0f, true},
        {"blocks beside damage, pictures reduced", kBlocks, true, 12, 2.0f, true},
    };
    const double kTimes[] = {100.6, 100.64, 100.68};
    for (const Case& c : cases) {
        CameraConfig config = ShortHold();
        config.downscale = c.downscale;
        auto camera = Camera(config);
        if (c.damage)
            WithholdPictures(*camera);
        else
            Step(*camera, 100.5);
        std::mt19937 rng(5);
        const int y = 20;
        MeteorPtr track = MakeTestMeteor(24, y, 24 + 2 * c.step, y, kTimes[0], kTimes[2] - kTimes[0]);
        const auto Picture = [&](double t) {
            auto f = std::make_shared<Simd::Motion::vtFrame>();
            f->image = coded_pictures::Sky(96, 64, rng);
            f->time = t;
            track->frames.push_back(f);
            return f;
        };
        Picture(kTimes[0] - 0.04);
        for (int i = 0; i < 3; ++i) {
            const int x = 24 + i * c.step;
            Image& now = Picture(kTimes[i])->image;
            if (c.piece == kBlocks)
                coded_pictures::WrongBlocks(now, (x - 3) / 8 * 8, 16, 2, 1, 8, rng);
            else
                coded_pictures::Streak(now, x - c.step, y, 0.0, c.step);
            Simd::Motion::Detector::TrajectoryPoint p;
            p.time = kTimes[i];
            p.point = {x, y};
            p.rect = {x - 3, y - 2, x + 3, y + 2};  // narrower across its path than a meteor's streak
            track->trajectory.push_back(p);
        }
        for (double t : kTimes) {
            if (t == kTimes[2]) detector->Script({track});
            Step(*camera, t);
        }
        Step(*camera, kTimes[2] + 5.0);
        std::vector<MeteorPtr> out;
        DrainQueue(rig.queue, &out);
        const bool saved = std::any_of(out.begin(), out.end(), [&](const MeteorPtr& m) { return m == track; });
        EXPECT_EQ(saved, c.saved) << c.name;
    }
}

// Blocks decoded from wrong data stay wrong until the next key picture; a
// meteor leaves the sky as it was. A short track beside withheld pictures
// whose pieces' places still differ, after its end, from the picture before
// its start is taken for the damage; drawn and gone, it is saved. So it is
// away from damage, or when it shows in more pieces than damage's flicker.
TEST_F(DetectionStep, AShortTrackThatLeavesWhatItChangedBehindBesideDamageIsTakenForIt) {
    struct Case {
        const char* name;
        bool stays;   // what the pieces changed is still there after the track
        bool damage;  // pictures withheld up to 100.5 s
        int pieces;
        bool saved;
    } cases[] = {
        {"gone after it, beside damage", false, true, 3, true},
        {"left behind, beside damage", true, true, 3, false},
        {"left behind, away from damage", true, false, 3, true},
        {"left behind, in five pieces", true, true, 5, true},
    };
    constexpr int kStep = 12;  // px a picture
    const int y = 20;
    for (const Case& c : cases) {
        auto camera = Camera();
        if (c.damage)
            WithholdPictures(*camera);
        else
            Step(*camera, 100.5);
        std::mt19937 rng(7);
        const double t0 = 100.6, dt = 0.04;
        const double end = t0 + (c.pieces - 1) * dt;
        MeteorPtr track = MakeTestMeteor(24, y, 24 + (c.pieces - 1) * kStep, y, t0, end - t0);
        // Each picture: the sky, with the streak pieces drawn up to `drawn`.
        const auto Picture = [&](double t, int drawn, int from) {
            auto f = std::make_shared<Simd::Motion::vtFrame>();
            f->image = coded_pictures::Sky(96, 64, rng);
            for (int i = from; i < drawn; ++i) coded_pictures::Streak(f->image, 24 + (i - 1) * kStep, y, 0.0, kStep);
            f->time = t;
            track->frames.push_back(f);
        };
        Picture(t0 - dt, 0, 0);
        for (int i = 0; i < c.pieces; ++i) {
            Picture(t0 + i * dt, i + 1, i);
            Simd::Motion::Detector::TrajectoryPoint p;
            p.time = t0 + i * dt;
            p.point = {24 + i * kStep, y};
            p.rect = {24 + (i - 1) * kStep, y - 3, 24 + i * kStep + 1, y + 3};
            track->trajectory.push_back(p);
        }
        for (int k = 1; k <= 2; ++k) Picture(end + k * dt, c.stays ? c.pieces : 0, 0);
        Step(*camera, t0);
        detector->Script({track});
        Step(*camera, end);
        Step(*camera, end + 5.0);
        std::vector<MeteorPtr> out;
        DrainQueue(rig.queue, &out);
        const bool saved = std::any_of(out.begin(), out.end(), [&](const MeteorPtr& m) { return m == track; });
        EXPECT_EQ(saved, c.saved) << c.name;
    }
}

// Damage can cut a meteor into pieces each as short as the damage's own
// flicker. Pieces that carry one flight on are joined and saved as one
// meteor; a flicker is not joined to a track it lies beside.
TEST_F(DetectionStep, AMeteorCutIntoShortPiecesBesideWithheldPicturesIsSavedWhole) {
    auto camera = Camera();
    WithholdPictures(*camera);
    // 250 px/s to the right, in three pieces of 10-15 px.
    const MeteorPtr pieces[] = {MakeTestMeteor(100, 100, 110, 100, 100.6, 0.04),
                                MakeTestMeteor(120, 100, 135, 100, 100.68, 0.06),
                                MakeTestMeteor(145, 100, 155, 100, 100.8, 0.04)};
    const MeteorPtr track = MakeTestMeteor(300, 200, 400, 200, 100.6, 0.4);
    const MeteorPtr flicker = MakeTestMeteor(390, 200, 395, 200, 100.6, 0.04);
    double t = 100.7;
    for (const MeteorPtr& piece : pieces) {
        detector->Script({piece});
        Step(*camera, t += 0.1);
    }
    detector->Script({track, flicker});
    Step(*camera, t += 0.1);
    Step(*camera, t + 5.0);
    std::vector<MeteorPtr> out;
    DrainQueue(rig.queue, &out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], pieces[0]);
    EXPECT_EQ(out[0]->endX, 155);
    EXPECT_NEAR(out[0]->duration, 0.24, 1e-9);
    EXPECT_EQ(out[1], track);
    EXPECT_EQ(out[1]->endX, 400);
    EXPECT_NEAR(out[1]->duration, 0.4, 1e-9);
}

TEST_F(DetectionStep, FifthUnmergedMeteorPushesOutTheEarliestDeadline) {
    auto camera = Camera();
    const double t = 1000.0;
    // 0.2 s each, ended 0.5, 0.7, 0.4, 0.6 and 0.3 s before the frame.
    const double starts[] = {t - 0.7, t - 0.9, t - 0.6, t - 0.8, t - 0.5};
    for (int i = 0; i < 5; ++i) {
        detector->Script({Lone(i, starts[i])});
        Step(*camera, t);
    }
    EXPECT_EQ(CamTestView::Pending(*camera).size(), 4u);
    EXPECT_EQ(camera->Counters().meteors_held, 4);
    std::vector<MeteorPtr> out;
    ASSERT_EQ(DrainQueue(rig.queue, &out), 1u);
    EXPECT_DOUBLE_EQ(out[0]->eventTime, t - 0.9);  // the earliest deadline went
    EXPECT_EQ(out[0]->camid, 7);
    EXPECT_FLOAT_EQ(out[0]->fps, 30.0f);
    // Deadlines pass at a later frame: every due one leaves, in list order.
    Step(*camera, t + 0.65);
    ASSERT_EQ(DrainQueue(rig.queue, &out), 3u);
    EXPECT_DOUBLE_EQ(out[1]->eventTime, t - 0.7);
    EXPECT_DOUBLE_EQ(out[2]->eventTime, t - 0.6);
    EXPECT_DOUBLE_EQ(out[3]->eventTime, t - 0.8);
    EXPECT_EQ(camera->Counters().meteors_held, 1);
}

// The wall clock steps between the meteor's frames and the frame that brings
// it (the detector releases what it held when its frame times jump): the
// meteor waits its second on the steady clock, not an hour, and is not
// hurried either when the hold has not passed.
TEST_F(DetectionStep, HeldMeteorWaitsOnTheSteadyClockAcrossAWallClockStep) {
    struct Case {
        const char* name;
        double frameTime;  // wall time of the frame that brings the meteor, which ended at 10000
        bool dueAtOnce;
    };
    for (const Case c : {Case{"stepped back an hour", 10000.2 - 3600, false},
                         Case{"stepped on an hour", 10000.2 + 3600, true}, Case{"no step", 10000.2, false}}) {
        SCOPED_TRACE(c.name);
        auto camera = Camera();
        detector->Script({MakeTestMeteor(100, 100, 140, 100, 9999.7, 0.3)});
        Step(*camera, c.frameTime, 50.0);
        ASSERT_EQ(CamTestView::Pending(*camera).size(), 1u);
        EXPECT_LE(CamTestView::Pending(*camera)[0].deadline, 51.0) << "at most its second from now";
        Step(*camera, c.frameTime + 0.5, 50.5);
        EXPECT_EQ(DrainQueue(rig.queue), c.dueAtOnce ? 1u : 0u);
        Step(*camera, c.frameTime + 1.1, 51.1);
        EXPECT_TRUE(CamTestView::Pending(*camera).empty());
        EXPECT_EQ(DrainQueue(rig.queue), c.dueAtOnce ? 0u : 1u);
    }
}

// The detector lets a piece out at once (its chain was ambiguous) and the
// whole track only after its hold: the piece waits that long, then goes into
// the track; a later tail piece joins the meteor; and joined pieces that add
// up to more than the time limit are a persistent object, not a meteor.
TEST_F(DetectionStep, PiecesWaitForTheDetectorsHoldAndJoinTheirTrack) {
    CameraConfig config = FakeCameraConfig("cam0");
    config.timeLimit = 3.0f;  // a hold of 3 s
    struct Case {
        const char* name;
        MeteorPtr first;
        std::vector<double> firstSteps;
        MeteorPtr second;
        std::vector<double> secondSteps;
        size_t saved;
        int64_t endX;
        double duration;
    };
    const Case cases[] = {
        {"a piece, then the track that covers it",
         WithTrack(MakeTestMeteor(200, 150, 240, 150, 20.2, 0.08), 3),
         {20.4, 22.0},
         WithTrack(MakeTestMeteor(100, 150, 400, 150, 20.0, 0.6), 16),
         {23.0, 27.0},
         1,
         400,
         0.6},
        {"a meteor, then its tail",
         MakeTestMeteor(100, 100, 200, 100, 30.0, 0.4),
         {30.5},
         MakeTestMeteor(250, 100, 300, 100, 30.6, 0.2),
         {33.0, 37.0},
         1,
         300,
         0.8},
        {"4.2 s of motion against a limit of 3 s",
         MakeTestMeteor(100, 300, 160, 300, 40.0, 2.0),
         {42.1},
         MakeTestMeteor(162, 300, 220, 300, 42.2, 2.0),
         {44.3, 48.0},
         0,
         0,
         0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = Camera(config);
        detector->Script({c.first});
        for (double t : c.firstSteps) Step(*camera, t);
        EXPECT_EQ(DrainQueue(rig.queue), 0u) << "the first still waits";
        detector->Script({c.second});
        for (double t : c.secondSteps) Step(*camera, t);
        std::vector<MeteorPtr> out;
        ASSERT_EQ(DrainQueue(rig.queue, &out), c.saved);
        if (c.saved == 0) continue;
        EXPECT_EQ(out[0]->endX, c.endX);
        EXPECT_NEAR(out[0]->duration, c.duration, 1e-9);
    }
}

TEST_F(DetectionStep, SplitMeteorIsJoinedAndItsDeadlineMoves) {
    auto camera = Camera();
    detector->Script({MakeTestMeteor(100, 100, 140, 100, 10.0, 0.4)});
    Step(*camera, 10.4);
    ASSERT_EQ(CamTestView::Pending(*camera).size(), 1u);
    EXPECT_DOUBLE_EQ(CamTestView::Pending(*camera)[0].deadline, 11.4);
    detector->Script({MakeTestMeteor(146, 100, 300, 100, 10.7, 0.3)});
    Step(*camera, 11.0);
    ASSERT_EQ(CamTestView::Pending(*camera).size(), 1u);
    EXPECT_DOUBLE_EQ(CamTestView::Pending(*camera)[0].meteor->duration, 1.0);
    EXPECT_DOUBLE_EQ(CamTestView::Pending(*camera)[0].deadline, 12.0);
    EXPECT_EQ(CamTestView::Pending(*camera)[0].meteor->endX, 300);
    EXPECT_EQ(DrainQueue(rig.queue), 0u);
    Step(*camera, 12.0);
    EXPECT_EQ(DrainQueue(rig.queue), 1u);
}

// An insect's blob followed twice by the detector: the second, shorter track
// lies inside the first one's span and along it, and comes later (held
// longer). Whether the first is still held or already queued, it is not
// saved a second time; a meteor crossing at that moment is.
TEST_F(DetectionStep, RepeatOfAHeldOrQueuedTrackIsDropped) {
    CameraConfig config = FakeCameraConfig("cam0");
    config.timeLimit = 2.5f;  // longer than the insect's 2.2 s; held 2.5 s after their end
    auto camera = Camera(config);
    detector->Script({WithTrack(MakeTestMeteor(350, 248, 419, 299, 2.08, 2.2), 56)});
    Step(*camera, 4.5);
    detector->Script({WithTrack(MakeTestMeteor(380, 270, 395, 282, 3.0, 0.4), 6)});
    Step(*camera, 4.6);
    ASSERT_EQ(CamTestView::Pending(*camera).size(), 1u);
    EXPECT_DOUBLE_EQ(CamTestView::Pending(*camera)[0].meteor->duration, 2.2);
    EXPECT_EQ(CamTestView::Pending(*camera)[0].meteor->trajectory.size(), 56u);
    Step(*camera, 6.8);
    ASSERT_EQ(DrainQueue(rig.queue), 1u);

    detector->Script({WithTrack(MakeTestMeteor(415, 292, 420, 298, 4.08, 0.16), 5),
                      WithTrack(MakeTestMeteor(100, 100, 300, 120, 4.1, 0.3), 8)});
    Step(*camera, 9.6);
    Step(*camera, 11.0);
    std::vector<MeteorPtr> out;
    ASSERT_EQ(DrainQueue(rig.queue, &out), 1u);
    EXPECT_DOUBLE_EQ(out[0]->eventTime, 4.1);
}

MeteorPtr OutAndBack() {
    auto m = MakeTestMeteor(100, 100, 100, 104, 10.0, 1.0);
    for (int x : {0, 20, 40, 60, 40, 20, 0, 0}) {
        Simd::Motion::Detector::TrajectoryPoint p;
        p.point = {100 + x, 100};
        m->trajectory.push_back(p);
    }
    m->trajectory.back().point.y = 104;
    return m;
}

TEST_F(DetectionStep, ShapeFilterIsSwitchedByTheDeviationRatio) {
    for (float ratio : {0.15f, 0.0f}) {
        auto config = FakeCameraConfig("cam0");
        config.maxDeviationRatio = ratio;
        auto camera = Camera(config);
        EXPECT_EQ(CamTestView::EmitMeteor(*camera, OutAndBack()), ratio == 0.0f) << ratio;
        EXPECT_EQ(DrainQueue(rig.queue), ratio == 0.0f ? 1u : 0u);
    }
}

TEST_F(DetectionStep, BacklogKeepsSixteenAndLogsDropsOneToTenThenEveryFiftieth) {
    LogCapture log;
    auto camera = Camera();
    for (int i = 0; i < 16; ++i) rig.queue.enqueue(Lone(0, double(i)));
    auto first = Lone(1, 100.0);
    ASSERT_TRUE(CamTestView::EmitMeteor(*camera, first));
    EXPECT_EQ(rig.queue.size_approx(), 16u);
    EXPECT_EQ(camera->Counters().meteors_dropped, 1u);
    for (int i = 0; i < 49; ++i) ASSERT_TRUE(CamTestView::EmitMeteor(*camera, Lone(1, 101.0 + i)));
    EXPECT_EQ(camera->Counters().meteors_dropped, 50u);
    EXPECT_EQ(rig.queue.size_approx(), 16u);
    const auto warnings = log.With(
        "warning|Meteor queue backlog exceeded 16 on cam id=7 name='cam0', dropped oldest "
        "pending meteor ");
    ASSERT_EQ(warnings.size(), 11u);
    EXPECT_EQ(warnings[0], "(total_dropped=1, meteor_q_size~=15)");
    EXPECT_EQ(warnings[10], "(total_dropped=50, meteor_q_size~=15)");
    std::vector<MeteorPtr> left;
    DrainQueue(rig.queue, &left);
    EXPECT_DOUBLE_EQ(left.back()->eventTime, 149.0);  // the newest is always added
}

TEST_F(DetectionStep, BacklogNeverDropsAFileScansMeteors) {
    struct Case {
        const char* what;
        int file;  // save-pending meteors of a file scan, queued first
        int live;
        size_t dropped;
    };
    const Case cases[] = {
        {"only file meteors", 16, 0, 0},
        {"file and live meteors", 10, 10, 5},
        {"more file meteors than the limit", 20, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto camera = Camera();
        std::vector<MeteorPtr> file;
        for (int i = 0; i < c.file; ++i) {
            file.push_back(Lone(0, double(i)));
            MarkSavePending(file.back().get());
            rig.queue.enqueue(file.back());
        }
        for (int i = 0; i < c.live; ++i) rig.queue.enqueue(Lone(0, 50.0 + i));
        { ASSERT_TRUE(CamTestView::EmitMeteor(*camera, Lone(1, 100.0))); }
        EXPECT_EQ(camera->Counters().meteors_dropped, c.dropped);
        // The saver's drain finds every file meteor and so clears every mark.
        std::vector<MeteorPtr> left;
        DrainQueue(rig.queue, &left);
        EXPECT_EQ(left.size(), file.size() + size_t(c.live) + 1 - c.dropped);
        for (const MeteorPtr& m : left) ClearSavePending(m.get());
        for (const MeteorPtr& m : file) {
            EXPECT_FALSE(IsSavePending(m.get()));
            EXPECT_NE(std::find(left.begin(), left.end(), m), left.end());
        }
        for (const MeteorPtr& m : file) ClearSavePending(m.get());
    }
}

TEST_F(DetectionStep, StoppingTheCameraEmitsEveryPendingMeteor) {
    auto camera = Camera();
    const double now = SteadySeconds();
    // The steady clock stands still: only the stop can release them.
    detector->Script({Lone(0, now + 3600), Lone(1, now + 3601)});
    detector->Script({Lone(2, now + 3602)});
    ASSERT_TRUE(camera->Start());
    ASSERT_TRUE(detector->WaitFrames(2));
    EXPECT_EQ(DrainQueue(rig.queue), 0u);
    camera->Stop(false);
    EXPECT_EQ(camera->Counters().meteors_held, 0);
    EXPECT_EQ(DrainQueue(rig.queue), 3u);
}

// A site where the sun stands high now: frames carry the wall-clock time at
// which they were delivered. Its transit is kept away from the ends of the
// UTC day, whose twilight the gate uses.
StationCfg SiteInDaylightNow() {
    const double hour = std::fmod(UnixNow(), 86400.0) / 3600.0;
    const double transit = std::clamp(hour, 2.0, 22.0);
    StationCfg site;
    site.latitude = 0.0f;
    site.longitude = static_cast<float>((12.0 - transit) * 15.0);
    site.utcoffset = static_cast<float>(std::round(12.0 - hour));
    return site;
}

TEST_F(DetectionStep, DaytimeFramesSkipDetectionUnlessTheCameraDetectsByDay) {
    for (bool byDay : {false, true}) {
        DayNightGate day;
        day.SetStation(SiteInDaylightNow());
        auto config = FakeCameraConfig("cam0", R"({"frames":4})");
        config.daytimeDetect = byDay;
        config.fps = 100;
        auto camera = std::make_shared<CamPlugin>(config, &rig.queue, StationCfg{}, rig.Entry(), nullptr);
        auto standin = std::make_unique<RecordingBackend>();
        RecordingBackend* seen = standin.get();
        CamTestView::SwapBackend(*camera, std::move(standin));
        CamTestView::SetGate(*camera, &day);
        ASSERT_TRUE(camera->Start());
        std::this_thread::sleep_for(200ms);  // the four frames at 100 fps, then idle ticks
        camera->Stop(false);
        EXPECT_EQ(seen->FrameCount(), byDay ? 4u : 0u) << byDay;
        EXPECT_EQ(day.Daytime(), !byDay) << "the gate is asked only for cameras that do not detect by day";
    }
}

TEST_F(DetectionStep, MemoryReportCountsQueueAndPendingFrames) {
    auto camera = Camera();
    auto m = Lone(0, 5000.0);
    m->frames.push_back(MakeFrameSnapshot(16, 4, ImageFormatGray8));
    m->frames.push_back(m->frames.back());  // one image, referenced twice
    m->trajectory.resize(3);
    detector->Script({m});
    Step(*camera, 4000.0);
    std::vector<std::string> lines;
    camera->MemoryReport(lines);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("cam mem cfg mask=0B frame_buffer=30 tracking_traj_max=90 pending_cap=4 color=0", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[1].find("frame_q_count=0/8 frame_q_bytes~=0B frame_q_drops=0 meteor_q_drops=0"), std::string::npos)
        << lines[1];
    const std::string stride = std::to_string(AlignedStride(16, ImageFormatGray8) * 4);
    EXPECT_EQ(lines[2], "cam mem pending meteors=1/4 frame_refs=2 frame_entries=1 frame_bytes=" + stride +
                            "B traj_points=3 thumbnail=0B");
    EXPECT_EQ(lines[3], "standin");
}

}  // namespace

namespace {

TEST(PrepareMeteorFrames, MeteorGetsItsOwnSnapshotsOverTheSamePixelsWithoutACopy) {
    FakeCameraRig rig;
    for (bool color : {true, false}) {
        auto config = FakeCameraConfig("cam0");
        config.color = color;
        CamPlugin camera(config, &rig.queue, StationCfg{}, rig.Entry(), nullptr);
        std::vector<uint8_t> bgr(6 * 4 * 3, 0);
        for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = uint8_t(i);
        auto bundle = MakeFrameBundle(bgr.data(), 18, 6, 4, FRAME_FORMAT_BGR24);
        const Image& gray = bundle->Gray();
        auto aliasing = std::make_shared<Simd::Motion::vtFrame>();
        aliasing->image = Image::Alias(gray.data, gray.stride, gray.width, gray.height, ImageFormatGray8);
        aliasing->bundle = bundle;
        aliasing->time = 1.04;  // the clip is put together by frame time
        auto owned = MakeFrameSnapshot(6, 4, ImageFormatGray8);
        owned->color = std::make_shared<Image>(6, 4, ImageFormatBgr24);
        auto m = Lone(0, 1.0);
        m->frames = {aliasing, nullptr, owned};
        const uint64_t copiesBefore = ReadFrameRouteCounts().copies;
        CamTestView::PrepareMeteorFrames(camera, m);
        // The detection thread copies no pixels when it hands a meteor over.
        EXPECT_EQ(ReadFrameRouteCounts().copies, copiesBefore) << color;
        ASSERT_EQ(m->frames.size(), 3u);
        const auto& view = m->frames[0];
        // The detector may still hold and reuse its own snapshot: the meteor's is another.
        EXPECT_NE(view, aliasing) << color;
        EXPECT_EQ(aliasing->color, nullptr);
        EXPECT_EQ(view->bundle, bundle);
        EXPECT_EQ(view->image.data, gray.data);
        EXPECT_EQ(view->time, 1.04);
        if (color) {
            ASSERT_NE(view->color, nullptr);
            EXPECT_EQ(view->color->data, bundle->Bgr().data);
            EXPECT_EQ(view->color->Row(1)[4], bgr[18 + 4]);
            EXPECT_NE(m->frames[2]->color, nullptr);
        } else {
            EXPECT_EQ(view->color, nullptr);
            EXPECT_EQ(m->frames[2]->color, nullptr);  // dropped from owned snapshots too
        }
        m.reset();
        EXPECT_EQ(bundle.use_count(), 2);  // the test's and the one left in `aliasing`
    }
}

}  // namespace
