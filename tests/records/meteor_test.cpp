/*
 * Checks the meteor record's defaults, its empty-box markers and what moving it leaves behind. The
 * first two tests read a record from MakeMeteor, and the last builds one directly and moves it.
 */
#include "records/meteor.h"

#include <gtest/gtest.h>

#include <algorithm>

using Simd::Motion::Detector::Meteor;

TEST(MeteorRecord, NewRecordCarriesUnknownMarkers) {
    auto m = MakeMeteor();
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->flag_a);
    EXPECT_FALSE(m->flag_b);
    EXPECT_EQ(m->id, -1);
    EXPECT_EQ(m->camid, 0);
    EXPECT_EQ(m->showerState, -1);
    EXPECT_EQ(m->showerIauNo, -1);
    EXPECT_EQ(m->magnitude, 99.0);
    EXPECT_EQ(m->fps, 0.0f);
    EXPECT_EQ(m->pixelSpeed, 0.0);
    EXPECT_TRUE(m->showerCode.empty());
    EXPECT_TRUE(m->picture.empty());
    EXPECT_TRUE(m->video.empty());
    EXPECT_TRUE(m->frames.empty());
    EXPECT_TRUE(m->trajectory.empty());
    EXPECT_TRUE(m->thumbnail.empty());
    // A row built directly matches the one from MakeMeteor.
    Meteor row;
    EXPECT_EQ(row.id, m->id);
    EXPECT_EQ(row.magnitude, m->magnitude);
    EXPECT_EQ(row.box.left, m->box.left);
}

TEST(MeteorRecord, EmptyBoxLosesToAnyRealBoxInAUnion) {
    auto m = MakeMeteor();
    EXPECT_GT(m->box.left, m->box.right);
    EXPECT_GT(m->box.top, m->box.bottom);
    // The empty box is inside out, with left at the 32-bit maximum and right and bottom far
    // negative. Taking min(2147483647, 10) gives 10, so a union needs no special case for a box
    // not yet set.
    EXPECT_EQ(m->box.left, 2147483647);
    EXPECT_EQ(m->box.bottom, -2147483647);
    // Side-wise min/max union, as a merge does it.
    const int64_t l = 10, t = 20, r = 30, b = 40;
    EXPECT_EQ(std::min(m->box.left, l), l);
    EXPECT_EQ(std::min(m->box.top, t), t);
    EXPECT_EQ(std::max(m->box.right, r), r);
    EXPECT_EQ(std::max(m->box.bottom, b), b);
}

TEST(MeteorRecord, MoveTakesTextsAndVectorsAndCopiesTheRest) {
    Meteor a;
    a.camid = 7;
    a.picture = "a-rather-long-picture-path-that-is-not-in-small-buffer.png";
    a.trajectory.resize(3);
    a.thumbnail.assign(100, 1);
    Meteor b(std::move(a));
    EXPECT_EQ(b.camid, 7);
    EXPECT_EQ(b.trajectory.size(), 3u);
    EXPECT_EQ(b.thumbnail.size(), 100u);
    EXPECT_EQ(b.picture.substr(0, 8), "a-rather");
    // A moved-from vector is empty by the standard, but a moved-from string is only valid, so
    // a.picture is not checked.
    EXPECT_TRUE(a.trajectory.empty());
    EXPECT_TRUE(a.thumbnail.empty());
}
