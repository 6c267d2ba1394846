// The live camera's damage gate: damaged pictures, and those still
// flickering with what damage left, are withheld only while they last; the
// first clean one after them and the next key picture are marked, and the
// log hears of them with a count at most once per window.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plugins/cam_avstream/damage_gate.h"
#include "tests/libav/test_picture.h"

namespace {

constexpr int64_t kFrameUs = 40000;  // 25 pictures a second

// A run of pictures, damaged where the text has 'x', key pictures where it
// has 'k', clean pictures still flickering over much of the picture where it
// has '~' (a meteor's few blocks are '.'), and '|' where the watch for
// unflagged damage runs out without a picture: which pass, which are marked
// as resumed (the stream's first picture passed always is).
TEST(DamageGate, WithholdsDamageWhileItLastsAndMarksTheFirstCleanPictureAndTheNextKey) {
    struct Case {
        const char* pictures;
        const char* passed;   // '+' passed, '-' withheld
        const char* resumed;  // '^' marked
    };
    const std::vector<Case> cases = {
        {"....", "++++", "^   "},
        {".x..", "+-++", "^ ^ "},
        {".xx.x.", "+--+-+", "^  ^ ^"},
        {"xx..", "--++", "  ^ "},
        {"..xx", "++--", "^   "},
        // A key picture wipes out what damage left in the pictures after it.
        {".x..k.k", "+-+++++", "^ ^ ^  "},
        {"xk..k", "-++++", " ^   "},
        {"..k..k", "++++++", "^     "},
        // Flicker after damage is damage until it settles or a key comes.
        {".x~~..", "+---++", "^   ^ "},
        {".x~.~.", "+--+-+", "^  ^ ^"},
        // Sudden flicker soon after damage is damage the decoder did not
        // flag, even after a key picture, until the watch runs out.
        {".x~~k~", "+---+-", "^   ^ "},
        {".xk~..", "+-+-++", "^ ^ ^ "},
        {".xk|~.", "+-+++", "^ ^  "},
        // Without damage before it, flicker is the sky's own.
        {".~~.k~", "++++++", "^     "},
    };
    for (const Case& c : cases) {
        DamageGate gate;
        std::string passed, resumed;
        int64_t now = 0;
        for (const char* p = c.pictures; *p; ++p, now += kFrameUs) {
            if (*p == '|') {
                now += DamageGate::kWatchUs;
                continue;
            }
            const double changed = *p == '~' ? 4 * DamageGate::kUnsettledShare : DamageGate::kUnsettledShare / 4;
            passed += gate.Pass(*p == 'x', *p == 'k', changed, now) ? '+' : '-';
            resumed += gate.resumed ? '^' : ' ';
        }
        EXPECT_EQ(passed, c.passed) << c.pictures;
        EXPECT_EQ(resumed, c.resumed) << c.pictures;
    }
}

// After a damaged picture, one whose flicker lies only in the rows the damage
// struck passes with those rows held still: a meteor above them goes on to
// the host, the flicker does not. Flicker above them still withholds it.
TEST(DamageGate, PassesAMeteorAboveTheDamageAndHoldsTheDamagedRowsStill) {
    for (int32_t bpp : {1, 3}) {
        DamageGate gate;
        int64_t now = 0;
        // The sky, a meteor's head in block row 2 at `meteor_x`, and damage's
        // blotches from pixel row 160 down in `phase` (-1: none).
        const auto sky = [bpp](int32_t meteor_x, int phase) {
            TestPicture p(480, 272, bpp);
            if (meteor_x >= 0) p.Fill(meteor_x, 36, 16, 3, 200);
            if (phase >= 0) p.Blotch(160, phase, 150);
            return p;
        };
        const auto pass = [&](TestPicture& p, bool damaged, bool key) {
            const bool passed =
                gate.PassPicture(p.pixels.data(), p.width * bpp, p.width, p.height, bpp, damaged, key, now);
            now += kFrameUs;
            return passed;
        };
        const auto same_rows = [](const TestPicture& a, const TestPicture& b, int32_t from, int32_t to) {
            return std::equal(a.Row(from), a.Row(to), b.Row(from));
        };
        constexpr int32_t kHeld = 144;  // a block row above where the damage struck
        TestPicture key = sky(-1, -1), before = sky(100, -1), damaged = sky(116, 0);
        EXPECT_TRUE(pass(key, false, true));
        EXPECT_TRUE(pass(before, false, false));
        EXPECT_FALSE(pass(damaged, true, false));

        TestPicture first = sky(132, 1);
        const TestPicture first_in = first;
        EXPECT_TRUE(pass(first, false, false)) << "flicker below, a meteor above";
        EXPECT_TRUE(gate.resumed);
        EXPECT_EQ(first.pixels, first_in.pixels);
        TestPicture next = sky(148, 0);
        const TestPicture next_in = next;
        EXPECT_TRUE(pass(next, false, false));
        EXPECT_FALSE(gate.resumed);
        EXPECT_TRUE(same_rows(next, next_in, 0, kHeld)) << "the meteor goes on above the damage";
        EXPECT_TRUE(same_rows(next, first_in, kHeld, next.height)) << "the damaged rows are held as last seen";

        // Settled: the picture goes out whole, and the host's comparison
        // restarts, as the rows it saw held still change now.
        TestPicture settled = next_in;
        EXPECT_TRUE(pass(settled, false, false));
        EXPECT_TRUE(gate.resumed);
        EXPECT_EQ(settled.pixels, next_in.pixels);
        // Flicker spreading above the damaged rows withholds the picture.
        TestPicture spread = next_in;
        spread.Blotch(96, 1, 90);
        EXPECT_FALSE(pass(spread, false, false));

        // A key picture ends it. Flicker that starts again soon after is
        // damage the decoder did not flag; it need not run on from where it
        // struck, so what flickers after it is withheld whole until the next
        // key picture.
        TestPicture clean_key = sky(-1, -1), flicker = sky(-1, 1), meteor = sky(164, 0), next_key = sky(-1, -1);
        EXPECT_TRUE(pass(clean_key, false, true));
        EXPECT_TRUE(gate.resumed);
        EXPECT_FALSE(pass(flicker, false, false)) << "unflagged damage";
        EXPECT_FALSE(pass(meteor, false, false));
        EXPECT_TRUE(pass(next_key, false, true));
        EXPECT_TRUE(gate.resumed);
        // Once the watch has run out, flicker after a key picture is the
        // sky's own.
        now += DamageGate::kWatchUs;
        TestPicture later_key = sky(-1, -1), sky_flicker = sky(-1, 1);
        const TestPicture sky_flicker_in = sky_flicker;
        EXPECT_TRUE(pass(later_key, false, true));
        EXPECT_TRUE(pass(sky_flicker, false, false));
        EXPECT_FALSE(gate.resumed);
        EXPECT_EQ(sky_flicker.pixels, sky_flicker_in.pixels) << bpp;
    }
}

// A damaged first picture has nothing before it to tell where the damage
// struck: all of the pictures after it that flicker are held still.
TEST(DamageGate, HoldsAllOfAPictureStillWhereDamageStruckIsUnknown) {
    DamageGate gate;
    TestPicture damaged(480, 272, 1), first(480, 272, 1), next(480, 272, 1);
    damaged.Blotch(160, 0, 150);
    first.Blotch(160, 1, 150);
    first.Fill(132, 36, 16, 3, 200);
    next.Blotch(160, 0, 150);
    next.Fill(148, 36, 16, 3, 200);
    const TestPicture first_in = first;
    EXPECT_FALSE(gate.PassPicture(damaged.pixels.data(), 480, 480, 272, 1, true, true, 0));
    EXPECT_TRUE(gate.PassPicture(first.pixels.data(), 480, 480, 272, 1, false, false, kFrameUs));
    EXPECT_TRUE(gate.resumed);
    EXPECT_TRUE(gate.PassPicture(next.pixels.data(), 480, 480, 272, 1, false, false, 2 * kFrameUs));
    EXPECT_EQ(next.pixels, first_in.pixels);
}

// Damage the decoder never flags (a key picture's packet hit, the stream
// flagged nothing before) flickers over a few per cent of the blocks at
// once. Such a picture goes on, as the sky's own flicker would, but marked,
// so that the short tracks it leaves are not saved as meteors; a meteor's
// few blocks leave no mark.
TEST(DamageGate, MarksAPictureThatChangesAsDamageDoesEvenWhereNothingIsFlagged) {
    struct Case {
        const char* name;
        int blocks;  // 16 x 16 blocks lit in the third picture
        bool unsettled;
    };
    const std::vector<Case> cases = {
        {"a meteor's head", 2, false},
        {"a bright meteor with its glow", 6, false},
        {"damage over 2 % of the blocks", 11, true},
        {"damage over 5 %", 26, true},
    };
    for (const Case& c : cases) {
        DamageGate gate;
        TestPicture key(480, 272, 1), before(480, 272, 1), changed(480, 272, 1);
        for (int i = 0; i < c.blocks; ++i) changed.Fill(16 * (3 + 2 * (i % 10)), 16 * (2 + 2 * (i / 10)), 16, 16, 200);
        // What stands still after it is no change.
        TestPicture still = changed;
        int64_t now = 0;
        for (TestPicture* p : {&key, &before, &changed, &still}) {
            const bool is_key = p == &key;
            EXPECT_TRUE(gate.PassPicture(p->pixels.data(), 480, 480, 272, 1, false, is_key, now)) << c.name;
            EXPECT_EQ(gate.unsettled, p == &changed && c.unsettled) << c.name;
            now += kFrameUs;
        }
        // Marked, never withheld nor held still: a stream never flagged
        // loses no picture to it.
        EXPECT_EQ(gate.withheld_total, 0) << c.name;
    }
}

// A noisy camera's pictures change in a tenth of their blocks or more, all
// the time: after its first seconds none is marked for it, so that it keeps
// its short meteors. A quiet sky that suddenly changes as much is marked.
TEST(DamageGate, ANoisyCameraIsNotMarkedForItsOwnNoise) {
    // Picture `k` of a sky whose noise lights a tenth of its blocks, others in each picture.
    const auto noisy = [](int k) {
        TestPicture p(480, 272, 1);
        for (int i = 0; i < 30 * 17; ++i)
            if ((i * 7 + k * 13) % 10 == 0) p.Fill(16 * (i % 30), 16 * (i / 30), 16, 16, 200);
        return p;
    };
    DamageGate gate;
    int64_t now = 0;
    int marked_late = 0;
    for (int k = 0; k < 250; ++k, now += kFrameUs) {
        TestPicture p = noisy(k);
        EXPECT_TRUE(gate.PassPicture(p.pixels.data(), 480, 480, 272, 1, false, k % 50 == 0, now));
        if (k >= 75 && gate.unsettled) ++marked_late;
    }
    EXPECT_EQ(marked_late, 0);
    EXPECT_EQ(gate.withheld_total, 0);

    DamageGate quiet;
    now = 0;
    for (int k = 0; k < 250; ++k, now += kFrameUs) {
        TestPicture p = k == 200 ? noisy(k) : TestPicture(480, 272, 1);
        EXPECT_TRUE(quiet.PassPicture(p.pixels.data(), 480, 480, 272, 1, false, k % 50 == 0, now));
        EXPECT_EQ(quiet.unsettled, k == 200 || k == 201) << k;
    }
}

// One damaged picture in ten for a minute: a report once every window with
// the pictures withheld in it, none between, and the rest at the end.
TEST(DamageGate, ReportsWithheldPicturesWithACountOncePerWindow) {
    DamageGate gate;
    std::vector<int64_t> reports;
    int64_t now = 0;
    const int pictures = 60 * 25;
    for (int i = 0; i < pictures; ++i, now += kFrameUs) {
        gate.Pass(i % 10 == 3, i % 25 == 0, 0, now);
        if (gate.ReportDue(now, false)) reports.push_back(gate.TakeReport());
    }
    EXPECT_FALSE(gate.ReportDue(now, false));
    if (gate.ReportDue(now, true)) reports.push_back(gate.TakeReport());
    ASSERT_GE(reports.size(), 6u);
    EXPECT_LE(reports.size(), 7u);
    int64_t sum = 0;
    for (int64_t n : reports) {
        EXPECT_GT(n, 0);
        sum += n;
    }
    EXPECT_EQ(sum, pictures / 10);
    EXPECT_EQ(gate.withheld_total, pictures / 10);
    // A clean stream has nothing to report, even at its end.
    DamageGate clean;
    for (int i = 0; i < 100; ++i) clean.Pass(false, i % 25 == 0, 1, i * kFrameUs);
    EXPECT_FALSE(clean.ReportDue(100 * kFrameUs, true));
}

}  // namespace
