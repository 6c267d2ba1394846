// The live camera's damage gate: damaged pictures, and those still
// flickering with what damage left, are withheld only while they last; the
// first clean one after them and the next key picture are marked, and the
// log hears of them with a count at most once per window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/cam_avstream/damage_gate.h"

namespace {

constexpr int64_t kFrameUs = 40000;  // 25 pictures a second

// A run of pictures, damaged where the text has 'x', key pictures where it
// has 'k', clean pictures still flickering over much of the picture where it
// has '~' (a meteor's few blocks are '.'): which pass, which are marked as
// resumed.
TEST(DamageGate, WithholdsDamageWhileItLastsAndMarksTheFirstCleanPictureAndTheNextKey) {
    struct Case {
        const char* pictures;
        const char* passed;   // '+' passed, '-' withheld
        const char* resumed;  // '^' marked
    };
    const std::vector<Case> cases = {
        {"....", "++++", "    "},
        {".x..", "+-++", "  ^ "},
        {".xx.x.", "+--+-+", "   ^ ^"},
        {"xx..", "--++", "  ^ "},
        {"..xx", "++--", "    "},
        // A key picture wipes out what damage left in the pictures after it.
        {".x..k.k", "+-+++++", "  ^ ^  "},
        {"xk..k", "-++++", " ^   "},
        {"..k..k", "++++++", "      "},
        // Flicker after damage is damage until it settles or a key comes.
        {".x~~..", "+---++", "    ^ "},
        {".x~.~.", "+--+-+", "   ^ ^"},
        {".x~~k~", "+---++", "    ^ "},
        // Without damage before it, flicker is the sky's own.
        {".~~.k~", "++++++", "      "},
    };
    for (const Case& c : cases) {
        DamageGate gate;
        std::string passed, resumed;
        int64_t now = 0;
        for (const char* p = c.pictures; *p; ++p, now += kFrameUs) {
            const double changed = *p == '~' ? 4 * DamageGate::kUnsettledShare : DamageGate::kUnsettledShare / 4;
            passed += gate.Pass(*p == 'x', *p == 'k', changed, now) ? '+' : '-';
            resumed += gate.resumed ? '^' : ' ';
        }
        EXPECT_EQ(passed, c.passed) << c.pictures;
        EXPECT_EQ(resumed, c.resumed) << c.pictures;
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
