// Which tracks lie beside pictures a camera withheld as damaged.
#include <gtest/gtest.h>

#include "capture/damage_marks.h"

TEST(DamageMarks, ATrackIsBesideAStretchFromTwoSecondsBeforeItsStartToAFifthAfterItsEnd) {
    DamageMarks marks;
    marks.Note(100.0, 100.5);
    struct Case {
        double start, end;
        bool beside;
    } cases[] = {
        {100.1, 100.3, true},   // within the stretch
        {102.4, 102.6, true},   // starts 1.9 s after it ended
        {102.6, 102.8, false},  // 2.1 s after
        {99.75, 99.85, true},   // ends 0.15 s before it began
        {99.5, 99.7, false},    // 0.3 s before
        {95.0, 105.0, true},    // spans it
    };
    for (const Case& c : cases) EXPECT_EQ(marks.Beside(c.start, c.end), c.beside) << c.start << " .. " << c.end;
    // Far from it, a short track is a track; beside it, only one that travels.
    EXPECT_FALSE(marks.Suspect(110.0, 110.1, 5.0));
    EXPECT_TRUE(marks.Suspect(100.6, 100.7, 19.0));
    EXPECT_FALSE(marks.Suspect(100.6, 100.7, 21.0));
}

TEST(DamageMarks, TheOldestStretchGivesWayWhenTheRingIsFull) {
    DamageMarks marks;
    EXPECT_FALSE(marks.Beside(0.0, 1e9));
    marks.Note(10.0, 10.1);
    for (size_t i = 1; i < marks.stretches.size(); ++i) marks.Note(100.0 + i, 100.1 + i);
    EXPECT_TRUE(marks.Beside(10.5, 10.6));
    marks.Note(500.0, 500.1);
    EXPECT_FALSE(marks.Beside(10.5, 10.6));
    EXPECT_TRUE(marks.Beside(101.5, 101.6));
    EXPECT_TRUE(marks.Beside(500.0, 500.0));
}
