/*
 * Turns a finished solve record into a status line, ranks two records against each other, and
 * derives the view centre and the observation lists that go with a solution. The functions share
 * no state and work only on their arguments. Ranking goes from outcome to final error, then
 * first-stage error, then anchor count, moving on only while the earlier figure decides nothing.
 * FillCentreHorizon reads the solution and context already in the record, so both must be set
 * before it is called.
 */
#include "solve/auto_solve_result.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <locale>
#include <set>
#include <sstream>

#include "astro/time_coords.h"

namespace {

// Codes outside 1 to 3 count as failure, so a stray 7 cannot outrank a real 3.
std::int32_t OutcomeRank(std::int32_t outcome) {
    return outcome >= 1 && outcome <= 3 ? outcome : 0;
}

const char* StatusHead(const AutoSolveResult& r) {
    switch (r.outcome) {
        case 3:
            return "Auto Solve: Distortion OK";
        case 2:
            return r.model == "pointing" ? "Auto Solve: Pointing OK, distortion skipped" : "Auto Solve: Pointing OK";
        case 1:
            return "Auto Solve failed: no stable anchor fit";
        default:
            return "Auto Solve failed";
    }
}

// -1, 0 or 1 when both values are positive and differ by more than 1e-6; 0 otherwise.
int CompareFigure(double candidate, double best) {
    // The negated tests also catch NaN, so an unmeasured or broken figure decides nothing and the
    // next criterion is used. A candidate of 1.20 against 1.50 gives 1.
    if (!(candidate > 0.0 && best > 0.0) || !(std::fabs(candidate - best) > 1e-6)) return 0;
    return candidate < best ? 1 : -1;
}

}  // namespace

std::string FormatAutoSolveStatus(const AutoSolveResult& r) {
    std::ostringstream out;
    out.imbue(std::locale::classic());  // figures read the same under any locale
    out << StatusHead(r);
    // Written before std::fixed is set, so a crop of 0.5 reads 0.5 and not 0.50.
    if (r.crop > 0.0) out << " | crop=" << r.crop;
    if (r.anchors > 0) out << " anchors=" << r.anchors;
    out << std::fixed << std::setprecision(2);
    if (r.stage1_rms_px > 0.0) out << " stage1=" << r.stage1_rms_px << "px";
    if (r.stage2_pairs > 0) out << " stage2+=" << r.stage2_pairs;
    if (r.final_rms_px > 0.0) out << " final=" << r.final_rms_px << "px";
    if (!r.model.empty()) out << " model=" << r.model;
    if (r.fell_back) out << " | requested distortion model failed, fell back to Poly3+Radial";
    if (!r.detail.empty() && r.outcome != 3) out << " | " << r.detail;
    return out.str();
}

bool IsBetterAutoSolveCandidate(const AutoSolveResult& candidate, const AutoSolveResult& best) {
    const std::int32_t a = OutcomeRank(candidate.outcome);
    const std::int32_t b = OutcomeRank(best.outcome);
    if (a != b) return a > b;
    // A zero result is false and falls through: with final errors 0 and 1.4, the stage-1 figures
    // decide.
    if (const int c = CompareFigure(candidate.final_rms_px, best.final_rms_px)) return c > 0;
    if (const int c = CompareFigure(candidate.stage1_rms_px, best.stage1_rms_px)) return c > 0;
    return candidate.anchors > best.anchors;
}

void FillCentreHorizon(AutoSolveResult& result, std::int32_t image_width) {
    const SkyFitPointing& p = result.solution.pointing;
    if (!(p.scale_x > 0.0)) return;
    // Arcseconds over half the width become radians, are doubled and turned into degrees: 4000 px
    // at 60 arcsec per pixel give about 66.7 degrees.
    result.fov_deg = image_width * 0.5 * p.scale_x / 206264.80624709636 * 2.0 * 180.0 / astro::kPi;
    const double sidereal = LocalSiderealAngle(result.context.jd, result.context.lon_rad);
    double alt = 0.0;
    double az = 0.0;
    EquatorialToHorizontal(p.ra0_rad, p.dec0_rad, result.context.lat_rad, sidereal, alt, az);
    result.center_az_deg = az * 180.0 / astro::kPi;
    result.center_alt_deg = alt * 180.0 / astro::kPi;
}

std::int32_t NextObservationId(const std::vector<StarObservation>& observations) {
    std::int32_t largest = 0;
    for (const StarObservation& o : observations) largest = std::max(largest, o.id);
    if (largest == std::numeric_limits<std::int32_t>::max()) return largest;
    return largest + 1;
}

std::vector<StarObservation> CollectMatchedObservations(const std::vector<StarObservation>& pool,
                                                        const std::vector<StarMatch>& matches) {
    std::set<std::int32_t> wanted;
    for (const StarMatch& m : matches) wanted.insert(m.obs_id);
    std::vector<StarObservation> out;
    std::set<std::int32_t> taken;
    // The insert succeeds once per id, so the first of several pool entries with the same id wins.
    // Pool ids 7, 3, 7, 5 with matches on 7 and 3 give 3, 7 after the sort.
    for (const StarObservation& o : pool)
        if (wanted.count(o.id) && taken.insert(o.id).second) out.push_back(o);
    std::stable_sort(out.begin(), out.end(),
                     [](const StarObservation& a, const StarObservation& b) { return a.id < b.id; });
    return out;
}
