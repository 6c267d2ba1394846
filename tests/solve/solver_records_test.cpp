/*
 * Checks how solver solutions, observations, catalogue stars and projection contexts convert
 * between C++ types and fixed-layout records. Tests inspect a converted record's raw bytes, or
 * send values out and back and compare them. Variable-length lists travel as a count plus a fixed
 * array, so cutting on writing and clamping on reading are both exercised. The last test covers
 * whole vectors, whose sizes are stored as int counts.
 */
#include "solve/solver_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

extern "C" int vt_sfsolve_solution_size(void);

namespace {

// Each byte of `record` in [offset, offset + size) is zero.
template <class T>
bool ZeroBytes(const T& record, std::size_t offset, std::size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(&record);
    for (std::size_t i = offset; i < offset + size; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Sets each byte, padding included, to 0xA5, so a byte that a later assignment leaves unwritten
// stays nonzero and fails ZeroBytes.
template <class T>
T Dirty() {
    T r;
    std::memset(&r, 0xA5, sizeof(r));
    return r;
}

// Steps of 0.125 are exact in binary, so elements stay distinct and can be compared with plain
// equality: Ramp(3, 1.0) is 1.0, 1.125, 1.25.
std::vector<double> Ramp(int n, double base) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(base + i * 0.125);
    return v;
}

SkyFitSolution Full() {
    SkyFitSolution s;
    s.pointing = {1.1, -0.2, 0.3, 150.5, 149.5, 1.7e9, 0.31, -0.4, 2.2, 0.9, 0.05, 24.0};
    s.distortion.type = 4;
    // Lengths 26 and 13 stay below the room of 32 and 16, so a round trip keeps the lists whole;
    // the differing bases expose swapped lists.
    s.distortion.params = Ramp(26, 1.0);
    s.distortion.params_fwd_x = Ramp(13, 2.0);
    s.distortion.params_fwd_y = Ramp(13, 3.0);
    s.distortion.params_rev_x = Ramp(13, 4.0);
    s.distortion.params_rev_y = Ramp(13, 5.0);
    s.distortion.equal_aspect = false;
    s.distortion.force_distortion_centre = true;
    s.distortion.asymmetry_corr = true;
    s.rms_px = 0.4;
    s.rms_arcsec = 60.0;
    s.inliers = 31;
    s.total = 40;
    s.converged = true;
    s.mag_lev = 12.5;
    s.vignetting_coeff = 0.002;
    s.mag_lev_stddev = 0.1;
    s.gamma_est = 0.9;
    s.color_term = -0.05;
    s.photom_valid = true;
    return s;
}

TEST(SolverRecords, CHeaderHasTheSameLayout) {
    // The size comes from a C function, so both languages must agree on it. The last pad checked
    // below ends there too: 985 + 7 = 992.
    EXPECT_EQ(vt_sfsolve_solution_size(), 992);
}

TEST(SolverRecords, PadBytesAreZero) {
    StarObservation o;
    o.manual = true;
    o.locked = true;
    SfsolveObservation ro = Dirty<SfsolveObservation>();
    ro = ObservationToAbi(o);
    EXPECT_TRUE(ZeroBytes(ro, 4, 4));
    EXPECT_TRUE(ZeroBytes(ro, 74, 2));
    EXPECT_EQ(ro.manual, 1);
    EXPECT_EQ(ro.locked, 1);

    CatalogStar star;
    SfsolveCatalogStar rs = Dirty<SfsolveCatalogStar>();
    rs = CatalogStarToAbi(star);
    EXPECT_TRUE(ZeroBytes(rs, 4, 4));
    EXPECT_TRUE(ZeroBytes(rs, 36, 4));

    ProjectionContext ctx;
    ctx.refraction = true;
    SfsolveProjectionContext rc = Dirty<SfsolveProjectionContext>();
    rc = ProjectionContextToAbi(ctx);
    EXPECT_EQ(rc.refraction, 1);
    EXPECT_TRUE(ZeroBytes(rc, 25, 7));

    SkyFitSolution s = Full();
    s.distortion.params_fwd_x = Ramp(3, 1.0);
    SfsolveSolution r = Dirty<SfsolveSolution>();
    r = SkyFitSolutionToAbi(s);
    // The lists start 136 bytes apart: a 4-byte count, 4 bytes of padding, then 16 doubles in 128
    // bytes. With three values in the first list, its unused slots run from 360 + 8 + 24 = 392 to
    // 496, where the second list starts.
    for (std::size_t coeff : {360u, 496u, 632u, 768u}) EXPECT_TRUE(ZeroBytes(r, coeff + 4, 4)) << coeff;
    EXPECT_TRUE(ZeroBytes(r, 360 + 8 + 3 * 8, 13 * 8));  // values past count
    EXPECT_TRUE(ZeroBytes(r, 104 + 26 * 8, 6 * 8));      // params past count
    EXPECT_TRUE(ZeroBytes(r, 907, 5));
    EXPECT_TRUE(ZeroBytes(r, 937, 7));
    EXPECT_TRUE(ZeroBytes(r, 985, 7));
}

TEST(SolverRecords, ListsAreCutToTheRoomAndCountsClampedOnReading) {
    SkyFitSolution s;
    // Lists of 40 and 20 exceed the room; the leading values are kept, and the count tells what
    // was stored, not the original length.
    s.distortion.params = Ramp(40, 1.0);
    s.distortion.params_rev_y = Ramp(20, 2.0);
    const SfsolveSolution r = SkyFitSolutionToAbi(s);
    EXPECT_EQ(r.distortion.params_count, 32);
    EXPECT_EQ(r.distortion.params[31], s.distortion.params[31]);
    EXPECT_EQ(r.distortion.params_rev_y.count, 16);
    EXPECT_EQ(r.distortion.params_rev_y.values[15], s.distortion.params_rev_y[15]);
    const SkyFitSolution back = SkyFitSolutionFromAbi(r);
    EXPECT_EQ(back.distortion.params,
              std::vector<double>(s.distortion.params.begin(), s.distortion.params.begin() + 32));
    EXPECT_EQ(back.distortion.params_rev_y.size(), 16u);

    SfsolveSolution plugin = SkyFitSolutionToAbi(SkyFitSolution{});
    // The reader bounds the counts it is given: -3 gives an empty list and 99 gives 16 values.
    // Type 9 passes through unchanged, and flag bytes 7, 200 and 3 all read as true.
    plugin.distortion.params_count = -3;
    plugin.distortion.params_fwd_x.count = 99;
    plugin.distortion.type = 9;
    plugin.converged = 7;
    plugin.photom_valid = 200;
    plugin.distortion.equal_aspect = 0;
    plugin.distortion.asymmetry_corr = 3;
    const SkyFitSolution read = SkyFitSolutionFromAbi(plugin);
    EXPECT_TRUE(read.distortion.params.empty());
    EXPECT_EQ(read.distortion.params_fwd_x.size(), 16u);
    EXPECT_EQ(read.distortion.type, 9);
    EXPECT_TRUE(read.converged);
    EXPECT_TRUE(read.photom_valid);
    EXPECT_FALSE(read.distortion.equal_aspect);
    EXPECT_TRUE(read.distortion.asymmetry_corr);
}

TEST(SolverRecords, RoundTripIsBitExact) {
    SkyFitSolution s = Full();
    // -0.0 equals 0.0 under ==, hence the signbit check below. The subnormal and the neighbour of
    // 0.001 would reveal rounding on the way.
    s.pointing.roll_rad = -0.0;
    s.distortion.params[3] = std::numeric_limits<double>::denorm_min();
    s.vignetting_coeff = std::nextafter(0.001, 1.0);
    const SkyFitSolution back = SkyFitSolutionFromAbi(SkyFitSolutionToAbi(s));
    const SfsolveSolution a = SkyFitSolutionToAbi(s);
    const SfsolveSolution b = SkyFitSolutionToAbi(back);
    // memcmp covers padding too, so both conversions must write identical pad bytes.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
    EXPECT_TRUE(std::signbit(back.pointing.roll_rad));
    EXPECT_EQ(back.distortion.params, s.distortion.params);
    EXPECT_EQ(back.distortion.params_rev_y, s.distortion.params_rev_y);
    EXPECT_EQ(back.inliers, 31);
    EXPECT_EQ(back.total, 40);
    EXPECT_FALSE(back.distortion.equal_aspect);
    EXPECT_TRUE(back.distortion.force_distortion_centre);
    EXPECT_TRUE(s.SameFixedTerms(back));

    StarObservation o;
    o.id = 12;
    o.x = 1.5;
    o.raw_y = -2.25;
    o.snr = 33.0;
    o.locked = true;
    o.manual = false;
    o.quality = 0.75f;
    o.mag = 4.5;
    SfsolveObservation ro = ObservationToAbi(o);
    // o.manual was false, so the true read back can only come from this byte.
    ro.manual = 9;
    const StarObservation ob = ObservationFromAbi(ro);
    EXPECT_TRUE(ob.manual);
    EXPECT_TRUE(ob.locked);
    EXPECT_EQ(ob.id, 12);
    EXPECT_EQ(ob.raw_y, -2.25);
    EXPECT_EQ(ob.quality, 0.75f);
    EXPECT_EQ(ob.mag, 4.5);
}

TEST(SolverRecords, MarshalCopiesInOrderAndChecksCountsBySize) {
    CatalogStar star;
    star.hr = 2061;
    star.name = "Betelgeuse";
    star.vmag = 0.5f;
    star.bv = 1.85f;
    star.rgb = 0xffaa77;
    StarObservation a;
    a.id = 5;
    StarObservation b;
    b.id = 6;
    SfsolveInputs in;
    ASSERT_TRUE(MarshalSolverInputs({a, b}, {star}, {StarMatch{6, 2061, 0.5, 1.0, 2.0}}, in));
    EXPECT_EQ(in.observation_count, 2);
    EXPECT_EQ(in.star_count, 1);
    EXPECT_EQ(in.match_count, 1);
    EXPECT_EQ(in.observations[1].id, 6);
    EXPECT_EQ(in.stars[0].id, 2061);
    EXPECT_EQ(in.stars[0].mag, 0.5f);
    EXPECT_EQ(in.stars[0].bv, 1.85f);
    EXPECT_EQ(in.stars[0].color, 0xffaa77u);
    EXPECT_EQ(in.matches[0].weight, 0.5);
    EXPECT_EQ(in.matches[0].residual_arcsec, 2.0);

    SfsolveInputs empty;
    ASSERT_TRUE(MarshalSolverInputs({}, {}, {}, empty));
    EXPECT_EQ(empty.observation_count, 0);

    const std::size_t max = 2147483647u;
    SfsolveInputs counts;
    // Takes sizes alone, so the int limit is tested without allocating vectors that large.
    EXPECT_TRUE(StoreSolverInputCounts(max, max, max, counts));
    EXPECT_EQ(counts.match_count, 2147483647);
    SfsolveInputs over;
    over.star_count = -7;
    EXPECT_FALSE(StoreSolverInputCounts(max + 1, 1, 1, over));
    EXPECT_EQ(over.star_count, -7);  // later counts are left unset
    // Counts are stored one by one, so a failure on the last leaves star_count already changed
    // from -7 to 1.
    EXPECT_FALSE(StoreSolverInputCounts(1, 1, max + 1, over));
    EXPECT_EQ(over.star_count, 1);
}

}  // namespace
