// Which tracks lie beside pictures a camera withheld as damaged.
#include <gtest/gtest.h>

#include "capture/damage_marks.h"

TEST(DamageMarks, ATrackIsBesideAStretchFromFiveSecondsBeforeItsStartToFiveAfterItsEnd) {
    DamageMarks marks;
    marks.Note(100.0, 100.5);
    struct Case {
        double start, end;
        bool beside;
    } cases[] = {
        {100.1, 100.3, true},   // within the stretch
        {105.4, 105.6, true},   // starts 4.9 s after it ended
        {105.6, 105.8, false},  // 5.1 s after
        {95.1, 95.2, true},     // ends 4.8 s before it began
        {94.7, 94.9, false},    // 5.1 s before
        {90.0, 110.0, true},    // spans it
    };
    for (const Case& c : cases) EXPECT_EQ(marks.Beside(c.start, c.end), c.beside) << c.start << " .. " << c.end;
    // Far from it, a short track is a track; beside it, one that flickers
    // between two pictures only if it travels, and a little further than a
    // block only at a steady meteor's pace.
    struct Track {
        double start, end;
        size_t points;
        double travel;
        bool uneven, suspect;
    } tracks[] = {
        {110.0, 110.1, 2, 5.0, false, false},    // far from it
        {110.0, 110.5, 6, 27.0, true, false},    // far from it, crawling and uneven
        {100.6, 100.64, 2, 19.0, false, true},   // two pictures, less than a block and a little more
        {100.6, 100.64, 2, 21.0, false, false},  // two pictures, 525 px/s
        {100.6, 100.68, 3, 15.0, false, false},  // a short meteor's three pictures, 190 px/s
        {100.6, 100.7, 4, 21.0, false, false},   // 210 px/s
        {100.6, 101.1, 6, 27.0, false, true},    // 54 px/s
        {100.6, 100.8, 5, 27.0, false, false},   // 135 px/s
        {100.6, 100.8, 5, 27.0, true, true},     // 135 px/s, jumping and stopping
        {100.6, 101.6, 8, 33.0, true, false},    // crawling and uneven, but two blocks
    };
    for (const Track& t : tracks)
        EXPECT_EQ(marks.Suspect(t.start, t.end, t.points, t.travel, t.uneven), t.suspect)
            << t.points << " points, " << t.travel << " px over " << t.start << " .. " << t.end
            << (t.uneven ? ", uneven" : "");
}

TEST(DamageMarks, TheOldestStretchGivesWayWhenTheRingIsFull) {
    DamageMarks marks;
    EXPECT_FALSE(marks.Beside(0.0, 1e9));
    marks.Note(10.0, 10.1);
    for (size_t i = 1; i < marks.stretches.size(); ++i) marks.Note(100.0 + 20.0 * i, 100.1 + 20.0 * i);
    EXPECT_TRUE(marks.Beside(10.5, 10.6));
    marks.Note(5000.0, 5000.1);
    EXPECT_FALSE(marks.Beside(10.5, 10.6));
    EXPECT_TRUE(marks.Beside(120.5, 120.6));
    EXPECT_TRUE(marks.Beside(5000.0, 5000.0));
}

// A camera can mark damage picture by picture for seconds on end; the
// marks run together into one stretch, so that an older stretch a held
// track lies beside is not pushed out of the ring by them.
TEST(DamageMarks, PicturesMarkedOneAfterAnotherTakeOneSlot) {
    DamageMarks marks;
    marks.Note(10.0, 10.1);
    for (int i = 0; i < 10 * 25; ++i) marks.Note(100.0 + i * 0.04, 100.0 + i * 0.04);
    EXPECT_EQ(marks.count, 2u);
    EXPECT_TRUE(marks.Beside(10.5, 10.6));
    EXPECT_TRUE(marks.Beside(105.0, 105.1));
    EXPECT_TRUE(marks.Beside(114.9, 115.0));
    EXPECT_FALSE(marks.Beside(115.1, 115.2));
    // A gap longer than five seconds is a stretch of its own.
    marks.Note(115.0, 115.0);
    EXPECT_EQ(marks.count, 3u);
}
