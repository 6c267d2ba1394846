#include "catalog/bright_star_catalog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <thread>

namespace {

const CatalogStar* FindHr(int hr) {
    for (const CatalogStar& s : BrightStarCatalog) {
        if (s.hr == hr) return &s;
    }
    return nullptr;
}

TEST(BrightStarCatalogTest, ViewCoversTheWholeTable) {
    const CatalogView a = GetBrightStarCatalog();
    const CatalogView b = GetBrightStarCatalog();
    EXPECT_EQ(a.count, 9096u);
    EXPECT_EQ(a.stars, BrightStarCatalog.data());
    EXPECT_EQ(a.stars, b.stars);
    EXPECT_EQ(a.count, b.count);
    // A view handed to another thread reads the same records.
    double here = 0.0;
    for (std::size_t i = 0; i < a.count; ++i) here += a.stars[i].ra_rad;
    double there = 0.0;
    std::thread reader([&there, a] {
        for (std::size_t i = 0; i < a.count; ++i) there += a.stars[i].ra_rad;
    });
    reader.join();
    EXPECT_EQ(here, there);
}

TEST(BrightStarCatalogTest, EveryHrNumberOnceExceptTheFourteenWithoutPosition) {
    const std::set<int> left_out = {92, 95, 182, 1057, 1841, 2472, 2496, 3515, 3671, 6309, 6515, 7189, 7539, 8296};
    std::map<int, int> seen;
    for (const CatalogStar& s : BrightStarCatalog) ++seen[s.hr];
    for (int hr = 1; hr <= 9110; ++hr) {
        EXPECT_EQ(seen[hr], left_out.count(hr) ? 0 : 1) << hr;
    }
    EXPECT_EQ(seen.size(), 9110u);  // the loop above added the left-out keys
}

TEST(BrightStarCatalogTest, ColoursNamesAndBlankColourIndex) {
    int white = 0, yellow = 0, orange = 0, blank_bv = 0, hr_names = 0, exactly_one = 0;
    for (const CatalogStar& s : BrightStarCatalog) {
        white += s.rgb == 0xffffff;
        yellow += s.rgb == 0xffd980;
        orange += s.rgb == 0xff9933;
        if (s.bv == 99.0f) {
            ++blank_bv;
            EXPECT_EQ(s.rgb, 0xffffffu) << s.hr;
        }
        if (s.bv == 1.00f) {
            ++exactly_one;
            EXPECT_EQ(s.rgb, 0xffd980u) << s.hr;
        }
        if (s.bv == 0.99f) {
            EXPECT_EQ(s.rgb, 0xffffffu) << s.hr;
        }
        if (s.name == "HR" + std::to_string(s.hr)) ++hr_names;
        EXPECT_GE(s.name.size(), 3u) << s.hr;
        EXPECT_LE(s.name.size(), 10u) << s.hr;
        EXPECT_NE(s.name.front(), ' ') << s.hr;
        EXPECT_NE(s.name.back(), ' ') << s.hr;
        for (char c : s.name) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << s.hr;
    }
    EXPECT_EQ(white, 6301);
    EXPECT_EQ(yellow, 2762);
    EXPECT_EQ(orange, 33);
    EXPECT_EQ(blank_bv, 310);
    EXPECT_EQ(hr_names, 5953);
    EXPECT_EQ(exactly_one, 91);
    for (int hr : {6406, 868, 8621, 966, 7002, 6138}) {
        const CatalogStar* s = FindHr(hr);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->rgb, 0xffffffu) << hr;
        EXPECT_GE(s->bv, 1.0f) << hr;
    }
    const CatalogStar* pi1_gru = FindHr(8521);
    ASSERT_NE(pi1_gru, nullptr);
    EXPECT_EQ(pi1_gru->bv, 2.01f);
    EXPECT_EQ(pi1_gru->rgb, 0xff9933u);
    EXPECT_EQ(FindHr(3)->name, "33    Psc");
}

TEST(BrightStarCatalogTest, OrderAndBounds) {
    std::set<float> magnitudes;
    std::map<float, int> group;
    for (std::size_t i = 0; i < kBrightStarCount; ++i) {
        const CatalogStar& s = BrightStarCatalog[i];
        magnitudes.insert(s.vmag);
        ++group[s.vmag];
        if (i > 0) {
            const CatalogStar& p = BrightStarCatalog[i - 1];
            EXPECT_TRUE(p.vmag < s.vmag || (p.vmag == s.vmag && p.hr < s.hr)) << i;
        }
    }
    EXPECT_EQ(magnitudes.size(), 528u);
    int largest = 0;
    for (const auto& [v, n] : group) largest = std::max(largest, n);
    EXPECT_EQ(largest, 93);

    auto extreme = [](auto better) {
        const CatalogStar* best = nullptr;
        for (const CatalogStar& s : BrightStarCatalog) {
            if (!best || better(s, *best)) best = &s;
        }
        return best;
    };
    const CatalogStar* bv_min = extreme(
        [](const CatalogStar& a, const CatalogStar& b) { return a.bv != 99.0f && (b.bv == 99.0f || a.bv < b.bv); });
    const CatalogStar* bv_max = extreme(
        [](const CatalogStar& a, const CatalogStar& b) { return a.bv != 99.0f && (b.bv == 99.0f || a.bv > b.bv); });
    EXPECT_EQ(bv_min->hr, 1996);
    EXPECT_EQ(bv_min->bv, -0.28f);
    EXPECT_EQ(bv_max->hr, 1607);
    EXPECT_EQ(bv_max->bv, 5.74f);
    const auto* ra_min = extreme([](const CatalogStar& a, const CatalogStar& b) { return a.ra_rad < b.ra_rad; });
    const auto* ra_max = extreme([](const CatalogStar& a, const CatalogStar& b) { return a.ra_rad > b.ra_rad; });
    const auto* dec_min = extreme([](const CatalogStar& a, const CatalogStar& b) { return a.dec_rad < b.dec_rad; });
    const auto* dec_max = extreme([](const CatalogStar& a, const CatalogStar& b) { return a.dec_rad > b.dec_rad; });
    EXPECT_EQ(ra_min->hr, 9077);
    EXPECT_EQ(ra_min->ra_rad, 0.001396263);
    EXPECT_EQ(ra_max->hr, 9076);
    EXPECT_EQ(ra_max->ra_rad, 6.282821697);
    EXPECT_EQ(dec_min->hr, 7228);
    EXPECT_EQ(dec_min->dec_rad, -1.552581877);
    EXPECT_EQ(dec_max->hr, 424);
    EXPECT_EQ(dec_max->dec_rad, 1.557953612);
    EXPECT_EQ(BrightStarCatalog.front().vmag, -1.46f);
    EXPECT_EQ(BrightStarCatalog.back().vmag, 7.96f);
}

TEST(BrightStarCatalogTest, SmallNegativeDeclinationsKeepTheirSign) {
    int count = 0;
    const double one_degree = 3.141592653589793 / 180.0;
    for (const CatalogStar& s : BrightStarCatalog) {
        if (s.dec_rad < 0.0 && s.dec_rad > -one_degree) ++count;
    }
    EXPECT_EQ(count, 74);
    const CatalogStar* del_ori = FindHr(1852);
    ASSERT_NE(del_ori, nullptr);
    EXPECT_EQ(del_ori->dec_rad, -0.005221443);
}

TEST(BrightStarCatalogTest, TellingRows) {
    struct Row {
        std::size_t position;
        int hr;
        const char* name;
        double ra, dec;
        float vmag, bv;
        std::uint32_t rgb;
    };
    const Row rows[] = {
        {0, 2491, "9Alp CMa", 1.767793094, -0.291751177, -1.46f, 0.00f, 0xffffff},
        {1, 2326, "Alp Car", 1.675305188, -0.919715794, -0.72f, 0.15f, 0xffffff},
        {2, 5340, "16Alp Boo", 3.733528342, 0.334797784, -0.04f, 1.23f, 0xffd980},
        {17, 4853, "Bet Cru", 3.349810433, -1.041762790, 1.25f, -0.23f, 0xffffff},
        {18, 7924, "50Alp Cyg", 5.416767505, 0.790289933, 1.25f, 0.09f, 0xffffff},
        {50, 424, "1Alp UMi", 0.662403357, 1.557953612, 2.02f, 0.60f, 0xffffff},
        {282, 6406, "64Alp1Her", 4.514505004, 0.251157727, 3.48f, 1.44f, 0xffffff},
        {352, 4826, "29Gam Vir", 3.323368695, -0.025297578, 3.68f, 99.0f, 0xffffff},
        {514, 868, "HR868", 0.758701898, -0.870749612, 4.00f, 2.11f, 0xffffff},
        {2781, 7228, "Sig Oct", 5.536053488, -1.552581877, 5.47f, 0.27f, 0xffffff},
        {6929, 9077, "HR9077", 0.001396263, -0.773016022, 6.29f, 0.76f, 0xffffff},
        {9092, 1607, "HR1607", 1.307287971, -0.258410540, 7.71f, 5.74f, 0xff9933},
        {9094, 365, "HR365", 0.332492495, 1.252167079, 7.83f, 0.78f, 0xffffff},
        {9095, 1894, "41The1Ori", 1.462884074, -0.093990828, 7.96f, 0.24f, 0xffffff},
    };
    for (const Row& r : rows) {
        const CatalogStar& s = BrightStarCatalog[r.position];
        EXPECT_EQ(s.hr, r.hr) << r.position;
        EXPECT_EQ(s.name, r.name) << r.position;
        EXPECT_EQ(s.ra_rad, r.ra) << r.position;
        EXPECT_EQ(s.dec_rad, r.dec) << r.position;
        EXPECT_EQ(s.vmag, r.vmag) << r.position;
        EXPECT_EQ(s.bv, r.bv) << r.position;
        EXPECT_EQ(s.rgb, r.rgb) << r.position;
    }
    // Inner blanks of a name survive.
    ASSERT_NE(FindHr(3312), nullptr);
    EXPECT_EQ(FindHr(3312)->name, "24    Cnc");
    ASSERT_NE(FindHr(4216), nullptr);
    EXPECT_EQ(FindHr(4216)->name, "Mu  Vel");
}

}  // namespace
