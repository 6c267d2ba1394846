#include "fixture_fit.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>

#include "astro/time_coords.h"

namespace sfsolve_fixture {

namespace {

using Vector = std::vector<double>;
// Fills the weighted residuals for parameters p; false when a star cannot be projected.
using ResidualFn = std::function<bool(const Vector& p, Vector& r)>;

double SumSquares(const Vector& r) {
    double s = 0.0;
    for (double v : r) s += v * v;
    return s;
}

// Solves A x = b by elimination with partial pivoting, overwriting A; false when singular.
bool SolveLinear(std::vector<Vector>& a, Vector b, Vector& x) {
    const std::size_t n = b.size();
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t piv = k;
        for (std::size_t i = k + 1; i < n; ++i)
            if (std::fabs(a[i][k]) > std::fabs(a[piv][k])) piv = i;
        if (!(std::fabs(a[piv][k]) > 0.0)) return false;
        std::swap(a[k], a[piv]);
        std::swap(b[k], b[piv]);
        for (std::size_t i = k + 1; i < n; ++i) {
            const double f = a[i][k] / a[k][k];
            for (std::size_t j = k; j < n; ++j) a[i][j] -= f * a[k][j];
            b[i] -= f * b[k];
        }
    }
    x.assign(n, 0.0);
    for (std::size_t k = n; k-- > 0;) {
        double s = b[k];
        for (std::size_t j = k + 1; j < n; ++j) s -= a[k][j] * x[j];
        x[k] = s / a[k][k];
    }
    return true;
}

// Which rows of a Jacobian column can be non-zero: x residuals sit in even
// rows, y residuals in odd ones.
enum class Rows { kAll, kEven, kOdd };

Rows RowsOf(const double* column, std::size_t n) {
    bool even = false, odd = false;
    for (std::size_t i = 0; i < n; ++i) (i % 2 == 0 ? even : odd) |= column[i] != 0.0;
    if (!odd) return Rows::kEven;
    return even ? Rows::kAll : Rows::kOdd;
}

// The dot product of two columns, over the rows where both can be non-zero.
double Dot(const double* a, const double* b, std::size_t n, Rows ra, Rows rb) {
    if (ra == Rows::kAll) ra = rb;
    if (rb != Rows::kAll && rb != ra) return 0.0;
    const std::size_t first = ra == Rows::kOdd ? 1 : 0;
    const std::size_t stride = ra == Rows::kAll ? 1 : 2;
    double s = 0.0;
    for (std::size_t i = first; i < n; i += stride) s += a[i] * b[i];
    return s;
}

// Levenberg-Marquardt with Marquardt's diagonal scaling, so parameters of very
// different sizes (radians, arcsec/px, cubic coefficients) need no care.
// `typical` gives each parameter's size for the difference steps. Work space
// is allocated once per fit, not per iteration.
bool LevenbergMarquardt(const ResidualFn& f, Vector& p, const Vector& typical) {
    Vector r;
    if (!f(p, r)) return false;
    double cost = SumSquares(r);
    double lambda = 1e-3;
    const std::size_t m = p.size();
    const std::size_t n = r.size();
    Vector jac(m * n);  // column j at j * n
    std::vector<Rows> rows(m);
    std::vector<Vector> jtj(m, Vector(m, 0.0));
    std::vector<Vector> a(m);
    Vector jtr(m, 0.0), step, q, rq, ra, rb;
    for (int iter = 0; iter < 200; ++iter) {
        // Central differences.
        q = p;
        for (std::size_t j = 0; j < m; ++j) {
            const double h = 1e-6 * std::max(std::fabs(p[j]), typical[j]);
            q[j] = p[j] + h;
            if (!f(q, ra)) return false;
            q[j] = p[j] - h;
            if (!f(q, rb)) return false;
            q[j] = p[j];
            double* col = &jac[j * n];
            for (std::size_t i = 0; i < n; ++i) col[i] = (ra[i] - rb[i]) / (2.0 * h);
        }
        // A lens term of one axis leaves the other axis's rows exactly zero;
        // skipping them gives the same sums.
        for (std::size_t j = 0; j < m; ++j) rows[j] = RowsOf(&jac[j * n], n);
        for (std::size_t j = 0; j < m; ++j) {
            const double* cj = &jac[j * n];
            for (std::size_t k = j; k < m; ++k) jtj[j][k] = jtj[k][j] = Dot(cj, &jac[k * n], n, rows[j], rows[k]);
            jtr[j] = -Dot(cj, r.data(), n, rows[j], Rows::kAll);
        }
        bool improved = false;
        for (int tries = 0; tries < 30 && !improved; ++tries) {
            a = jtj;
            for (std::size_t j = 0; j < m; ++j) a[j][j] += lambda * std::max(jtj[j][j], 1e-30);
            if (SolveLinear(a, jtr, step)) {
                q = p;
                for (std::size_t j = 0; j < m; ++j) q[j] += step[j];
                if (f(q, rq)) {
                    const double trial = SumSquares(rq);
                    if (trial < cost) {
                        const double gain = cost - trial;
                        std::swap(p, q);
                        std::swap(r, rq);
                        cost = trial;
                        lambda = std::max(lambda / 10.0, 1e-12);
                        improved = true;
                        if (gain <= 1e-14 * (cost + 1e-30)) return true;
                        continue;
                    }
                }
            }
            lambda *= 10.0;
        }
        if (!improved) return true;  // no step lowers the cost: a minimum
    }
    return true;
}

void ApplyPointing(const Vector& p, SkyFitSolution& s, bool with_scale) {
    s.pointing.ra0_rad = p[0];
    s.pointing.dec0_rad = p[1];
    s.pointing.roll_rad = p[2];
    s.pointing.pos_angle_ref_rad = p[2];  // the projection reads the roll from here
    if (with_scale) {
        s.pointing.scale_x = s.pointing.scale_y = p[3];
        s.pointing.f_scale_px_per_deg = p[3] > 0.0 ? 3600.0 / p[3] : 0.0;
    }
}

Vector PointingParams(const SkyFitSolution& s, bool with_scale) {
    Vector p = {s.pointing.ra0_rad, s.pointing.dec0_rad, s.pointing.roll_rad};
    if (std::fabs(s.pointing.pos_angle_ref_rad) > 1e-12) p[2] = s.pointing.pos_angle_ref_rad;
    if (with_scale) p.push_back(0.5 * (s.pointing.scale_x + s.pointing.scale_y));
    return p;
}

// Where the pointing puts each pair's star before the lens, x then y; built
// once per pointing, so a fit's lens-only difference steps reuse it.
struct IdealPositions {
    Vector key;  // the pointing parameters it was built for
    Vector xy;
    Vector root_weight;  // of each pair, for the weighted residuals
    bool ok = false;
};

void ProjectIdeal(const SkyFitSolution& s, const Problem& problem, const std::vector<Pair>& pairs,
                  IdealPositions& ideal) {
    const SkyFitPointing at = PointingAtMoment(s, problem);
    if (ideal.root_weight.size() != pairs.size()) {
        ideal.root_weight.resize(pairs.size());
        for (std::size_t i = 0; i < pairs.size(); ++i) ideal.root_weight[i] = std::sqrt(std::max(pairs[i].weight, 0.0));
    }
    ideal.xy.resize(2 * pairs.size());
    ideal.ok = true;
    for (std::size_t i = 0; i < pairs.size() && ideal.ok; ++i)
        ideal.ok = ProjectUndistorted(at, problem, *pairs[i].star, ideal.xy[2 * i], ideal.xy[2 * i + 1]);
}

// Weighted (projected - observed) of every pair from its position before the lens.
bool ResidualsFromIdeal(const SkyFitSolution& s, const Problem& problem, const std::vector<Pair>& pairs,
                        const IdealPositions& ideal, Vector& r) {
    if (!ideal.ok) return false;
    r.resize(2 * pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        double x = ideal.xy[2 * i], y = ideal.xy[2 * i + 1];
        if (!ApplyLens(s, problem, x, y)) return false;
        const double w = ideal.root_weight[i];
        r[2 * i] = w * (x - pairs[i].observation->x);
        r[2 * i + 1] = w * (y - pairs[i].observation->y);
    }
    return true;
}

// Weighted (projected - observed) of every pair, x then y.
bool PairResiduals(const SkyFitSolution& s, const Problem& problem, const std::vector<Pair>& pairs,
                   IdealPositions& ideal, Vector& r) {
    ProjectIdeal(s, problem, pairs, ideal);
    return ResidualsFromIdeal(s, problem, pairs, ideal, r);
}

void FillStatistics(const SkyFitSolution& s, const Problem& problem, const std::vector<Pair>& pairs,
                    SkyFitSolution& out) {
    const SkyFitPointing at = PointingAtMoment(s, problem);
    double sum = 0.0;
    for (const Pair& pair : pairs) {
        const StarResidual r = ResidualOf(s, at, problem, pair);
        sum += r.radial_err_px * r.radial_err_px;
    }
    out.rms_px = pairs.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(pairs.size()));
    out.rms_arcsec = out.rms_px * 0.5 * (s.pointing.scale_x + s.pointing.scale_y);
    out.inliers = static_cast<std::int32_t>(pairs.size());
    out.total = static_cast<std::int32_t>(pairs.size());
    out.converged = true;
}

bool Prepare(const Problem& problem, std::vector<Pair>& pairs, std::size_t unknowns, std::string& error) {
    if (!ResolvePairs(problem, pairs, error)) return false;
    if (2 * pairs.size() < unknowns) {
        error = "too few matches: " + std::to_string(pairs.size());
        return false;
    }
    return true;
}

// The coefficient lists a distortion type fits: the distort side, then the
// undistort side fitted to invert it.
struct ModelLists {
    std::vector<double>* distort[2] = {nullptr, nullptr};
    std::vector<double>* undistort[2] = {nullptr, nullptr};
};

ModelLists ListsOf(SkyFitDistortion& d) {
    ModelLists m;
    m.distort[0] = &d.params_rev_x;
    m.undistort[0] = &d.params_fwd_x;
    if (d.type >= 3) {
        m.distort[1] = &d.params_rev_y;
        m.undistort[1] = &d.params_fwd_y;
    }
    return m;
}

// Size of term k of a polynomial in pixels, for the difference steps.
double PolynomialTypical(std::size_t k, double hd) {
    static const int degree[] = {0, 1, 1, 2, 2, 2, 3, 3, 3, 3, 2, 2, 4, 6};
    return 1.0 / std::pow(hd, degree[k < 14 ? k : 13]);
}

// One coefficient a fit moves, with its size for the difference steps.
struct Term {
    double* value = nullptr;
    double typical = 1.0;
};

// The coefficients of `lists` a fit moves. With the pointing fitted beside
// them, a polynomial's two shifts and the x axis's two linear terms are held:
// they only repeat the pointing's centre, scale and roll, and left free they
// make a flat valley the fit crawls along to its iteration limit. Models are
// compared by the positions they map, so holding them loses nothing.
std::vector<Term> TermsOf(const SkyFitDistortion& d, std::vector<double>* const lists[2], double hd,
                          bool beside_pointing) {
    std::vector<Term> terms;
    for (int a = 0; a < 2; ++a) {
        if (!lists[a]) continue;
        for (std::size_t k = 0; k < lists[a]->size(); ++k) {
            const bool polynomial = d.type >= 3;
            if (polynomial && beside_pointing && (k == 0 || (a == 0 && k <= 2))) continue;
            terms.push_back(Term{&(*lists[a])[k], polynomial ? PolynomialTypical(k, hd) : 1e-2});
        }
    }
    return terms;
}

Vector Gather(const std::vector<Term>& terms) {
    Vector p;
    for (const Term& t : terms) p.push_back(*t.value);
    return p;
}

void Scatter(const Vector& p, std::size_t offset, const std::vector<Term>& terms) {
    for (std::size_t k = 0; k < terms.size(); ++k) *terms[k].value = p[offset + k];
}

Vector TypicalOf(const std::vector<Term>& terms) {
    Vector t;
    for (const Term& term : terms) t.push_back(term.typical);
    return t;
}

// Fits the undistort side so that Undistort(Distort(q)) = q over a grid.
void FitInverse(SkyFitDistortion& d, double cx, double cy) {
    ModelLists lists = ListsOf(d);
    for (int a = 0; a < 2; ++a)
        if (lists.distort[a]) *lists.undistort[a] = *lists.distort[a];
    std::vector<std::pair<double, double>> ideal, image;
    for (int j = 0; j <= 14; ++j)
        for (int i = 0; i <= 14; ++i) {
            double x = cx * (i / 7.0 - 1.0);
            double y = cy * (j / 7.0 - 1.0);
            ideal.emplace_back(x, y);
            d.Distort(cx, cy, x, y);
            image.emplace_back(x, y);
        }
    const double hd = std::hypot(cx, cy);
    const std::vector<Term> terms = TermsOf(d, lists.undistort, hd, false);
    Vector p = Gather(terms);
    const Vector typical = TypicalOf(terms);
    SkyFitDistortion work = d;
    ModelLists wl = ListsOf(work);
    const std::vector<Term> work_terms = TermsOf(work, wl.undistort, hd, false);
    const ResidualFn f = [&](const Vector& q, Vector& r) {
        Scatter(q, 0, work_terms);
        r.resize(2 * ideal.size());
        for (std::size_t i = 0; i < ideal.size(); ++i) {
            double x = image[i].first, y = image[i].second;
            work.Undistort(cx, cy, x, y);
            r[2 * i] = x - ideal[i].first;
            r[2 * i + 1] = y - ideal[i].second;
        }
        return true;
    };
    LevenbergMarquardt(f, p, typical);
    Scatter(p, 0, terms);
}

}  // namespace

bool ResolvePairs(const Problem& problem, std::vector<Pair>& pairs, std::string& error) {
    std::unordered_map<std::int32_t, const StarObservation*> obs;
    std::unordered_map<std::int32_t, const CatalogStar*> stars;
    for (const auto& o : problem.observations) obs[o.id] = &o;
    for (const auto& s : problem.stars) stars[s.hr] = &s;
    pairs.clear();
    for (const StarMatch& m : problem.matches) {
        auto io = obs.find(m.obs_id);
        auto is = stars.find(m.cat_id);
        if (io == obs.end() || is == stars.end()) {
            error = "match " + std::to_string(m.obs_id) + "/" + std::to_string(m.cat_id) + " names an unknown id";
            return false;
        }
        pairs.push_back(Pair{io->second, is->second, m.weight});
    }
    return true;
}

SkyFitPointing PointingAtMoment(const SkyFitSolution& s, const Problem& problem) {
    SkyFitPointing p;
    RotatePointingToTime(s.pointing, problem.projection, problem.cx, problem.cy, p, &s.distortion);
    return p;
}

bool ProjectUndistorted(const SkyFitPointing& at, const Problem& problem, const CatalogStar& star, double& x,
                        double& y) {
    return ProjectJ2000ToPixel(at, problem.projection, star.ra_rad, star.dec_rad, problem.cx, problem.cy, x, y);
}

bool ApplyLens(const SkyFitSolution& s, const Problem& problem, double& x, double& y) {
    double dx = x - problem.cx;
    double dy = y - problem.cy;
    s.distortion.Distort(problem.cx, problem.cy, dx, dy);
    x = problem.cx + dx;
    y = problem.cy + dy;
    return std::isfinite(x) && std::isfinite(y);
}

StarResidual ResidualOf(const SkyFitSolution& s, const SkyFitPointing& at, const Problem& problem, const Pair& pair) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double x = 0.0, y = 0.0;
    if (!ProjectUndistorted(at, problem, *pair.star, x, y) || !ApplyLens(s, problem, x, y))
        return StarResidual{nan, nan, nan, nan};
    const double dx = x - pair.observation->x;
    const double dy = y - pair.observation->y;
    const double radial = std::hypot(dx, dy);
    return StarResidual{dx, dy, radial, radial * 0.5 * (s.pointing.scale_x + s.pointing.scale_y)};
}

bool FitPointing(const Problem& problem, SkyFitSolution& solution, std::string& error) {
    std::vector<Pair> pairs;
    if (!Prepare(problem, pairs, 4, error)) return false;
    SkyFitSolution work = solution;
    Vector p = PointingParams(work, true);
    IdealPositions ideal;
    const ResidualFn f = [&](const Vector& q, Vector& r) {
        ApplyPointing(q, work, true);
        return PairResiduals(work, problem, pairs, ideal, r);
    };
    if (!LevenbergMarquardt(f, p, {1e-3, 1e-3, 1e-3, 1.0})) {
        error = "a matched star cannot be projected";
        return false;
    }
    ApplyPointing(p, work, true);
    FillStatistics(work, problem, pairs, work);
    solution = work;
    return true;
}

namespace {

// The horizon centre of a pointing fitted at the context's moment, such that
// carrying it to that same moment leaves it as it is.
void SetApparentCentre(SkyFitPointing& p, const ProjectionContext& c) {
    double ra = p.ra0_rad;
    double dec = p.dec0_rad;
    CorrectForRefraction(c.jd, c.lat_rad, c.lon_rad, ra, dec);
    J2000ToHorizontal(c.jd, c.lat_rad, c.lon_rad, true, ra, dec, p.alt_center_rad, p.az_center_rad);
}

}  // namespace

bool FitFixedScale(const Problem& problem, SkyFitSolution& solution, std::string& error) {
    std::vector<Pair> pairs;
    if (!Prepare(problem, pairs, 3, error)) return false;
    SkyFitSolution work = solution;
    const ProjectionContext& c = problem.projection;
    // Carried to the moment first, then fitted there; a base hours old would
    // otherwise be fitted with the sky's rotation in its residuals.
    const bool timed = c.jd > 0.0 && c.refraction;
    if (timed) {
        RotatePointingToTime(solution.pointing, c, problem.cx, problem.cy, work.pointing, &work.distortion);
        work.pointing.scale_x = solution.pointing.scale_x;
        work.pointing.scale_y = solution.pointing.scale_y;
        work.pointing.f_scale_px_per_deg = solution.pointing.f_scale_px_per_deg;
        work.pointing.ref_time_unix = solution.pointing.ref_time_unix;
    }
    Vector p = PointingParams(work, false);
    IdealPositions ideal;
    const ResidualFn f = [&](const Vector& q, Vector& r) {
        ApplyPointing(q, work, false);
        if (timed) SetApparentCentre(work.pointing, c);
        return PairResiduals(work, problem, pairs, ideal, r);
    };
    if (!LevenbergMarquardt(f, p, {1e-3, 1e-3, 1e-3})) {
        error = "a matched star cannot be projected";
        return false;
    }
    ApplyPointing(p, work, false);
    if (timed) SetApparentCentre(work.pointing, c);
    FillStatistics(work, problem, pairs, work);
    solution = work;
    return true;
}

bool FitDistortion(const Problem& problem, SkyFitSolution& solution, std::string& error) {
    SkyFitSolution work = solution;
    SkyFitDistortion& d = work.distortion;
    if (d.type < 0 || d.type > 5) {
        error = "unknown distortion type " + std::to_string(d.type);
        return false;
    }
    if (d.type == 0) return FitPointing(problem, solution, error);
    d.Normalize(problem.cx, problem.cy);
    ModelLists lists = ListsOf(d);
    Vector p = PointingParams(work, true);
    const std::size_t np = p.size();
    const std::vector<Term> terms = TermsOf(d, lists.distort, std::hypot(problem.cx, problem.cy), true);
    const Vector model = Gather(terms);
    p.insert(p.end(), model.begin(), model.end());
    Vector typical = {1e-3, 1e-3, 1e-3, 1.0};
    const Vector mt = TypicalOf(terms);
    typical.insert(typical.end(), mt.begin(), mt.end());
    std::vector<Pair> pairs;
    if (!Prepare(problem, pairs, p.size(), error)) return false;
    // The projection depends on the pointing alone: a step in a lens term
    // reuses the positions of the last pointing.
    IdealPositions ideal;
    const ResidualFn f = [&](const Vector& q, Vector& r) {
        ApplyPointing(q, work, true);
        Scatter(q, np, terms);
        if (ideal.key.size() != np || !std::equal(ideal.key.begin(), ideal.key.end(), q.begin())) {
            ProjectIdeal(work, problem, pairs, ideal);
            ideal.key.assign(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(np));
        }
        return ResidualsFromIdeal(work, problem, pairs, ideal, r);
    };
    if (!LevenbergMarquardt(f, p, typical)) {
        error = "a matched star cannot be projected";
        return false;
    }
    ApplyPointing(p, work, true);
    Scatter(p, np, terms);
    FitInverse(d, problem.cx, problem.cy);
    d.RebuildFlatParams();
    FillStatistics(work, problem, pairs, work);
    solution = work;
    return true;
}

bool FitPhotometry(Problem& problem, SkyFitSolution& solution, std::string& error) {
    std::vector<Pair> pairs;
    if (!ResolvePairs(problem, pairs, error)) return false;
    // mag = mag_lev - 2.5 log10(corrected flux): mag_lev is the mean of cat + 2.5 log10(corrected).
    std::vector<double> levels;
    std::vector<std::int32_t> ids;
    for (const Pair& pair : pairs) {
        const StarObservation& o = *pair.observation;
        if (!(o.flux > 0.0) || pair.star->vmag >= 90.0f) continue;
        const double r = std::hypot(o.x - problem.cx, o.y - problem.cy);
        const double instrumental = PhotometricMagnitude(o.flux, r, 0.0, solution.vignetting_coeff);
        levels.push_back(pair.star->vmag - instrumental);
        ids.push_back(o.id);
    }
    if (levels.empty()) {
        error = "no matched star with flux and magnitude";
        return false;
    }
    double mean = 0.0;
    for (double v : levels) mean += v;
    mean /= static_cast<double>(levels.size());
    double var = 0.0;
    for (double v : levels) var += (v - mean) * (v - mean);
    solution.mag_lev = mean;
    solution.mag_lev_stddev = std::sqrt(var / static_cast<double>(levels.size()));
    solution.photom_valid = true;
    for (StarObservation& o : problem.observations) {
        if (std::find(ids.begin(), ids.end(), o.id) == ids.end()) continue;
        const double r = std::hypot(o.x - problem.cx, o.y - problem.cy);
        o.mag = PhotometricMagnitude(o.flux, r, solution.mag_lev, solution.vignetting_coeff);
    }
    return true;
}

}  // namespace sfsolve_fixture
