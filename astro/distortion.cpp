/*
 * Moves pixel offsets between the ideal and the distorted image, and turns flux into a magnitude
 * corrected for light loss away from the centre. Distort reads the rev vectors and Undistort the
 * fwd vectors, and both can fall back on the flat params list. Radial types (1 and 2) keep all
 * their terms in the x vectors, while polynomial types (3 to 5) use one vector per axis. The flags
 * decide which slot holds which radial term, so vectors and flags must change together. Normalize
 * and ResetParams restore matching lengths and finish by rebuilding params from the vectors.
 */
#include <algorithm>
#include <cmath>

#include "astro/skyfit_solution.h"
#include "astro/time_coords.h"

namespace {

bool IsRadial(DistortionType t) {
    return t == 1 || t == 2;
}
bool IsPolynomial(DistortionType t) {
    return t >= 3 && t <= 5;
}

// A and B serve as divisors and wrap limits, so zero and negative values become 1. NaN fails the
// comparison and becomes 1 too.
double PositiveOrOne(double v) {
    return v > 0.0 ? v : 1.0;
}

// One axis of the polynomial model. c points at n coefficients; r is the
// distance from the centre of the radial terms, which the constant terms of
// the x and y sets give.
double EvalPolynomial(const double* c, int n, bool y_axis, double x, double y, double r) {
    const double a = y_axis ? y : x;  // own axis
    const double b = y_axis ? x : y;  // other axis
    double p = c[0] + c[1] * x + c[2] * y + c[3] * x * x + c[4] * x * y + c[5] * y * y + c[6] * x * x * x +
               c[7] * x * x * y + c[8] * x * y * y + c[9] * y * y * y + c[10] * a * r + c[11] * b * r;
    // The higher odd powers of r exist only in the longer sets, so n must match the real length of
    // c: 13 adds the r cubed term, 14 also the fifth power.
    if (n >= 13) p += c[12] * a * r * r * r;
    if (n >= 14) p += c[13] * a * r * r * r * r * r;
    return p;
}

// The sign picks the direction: Distort passes -1 and Undistort passes 1. With a constant term of
// 0.5 in cx and all else zero, x = 10 becomes 9.5 or 10.5.
void ApplyPolynomial(const double* cx, const double* cy, int n, double sign, double& x, double& y) {
    const double rx = x - cx[0];
    const double ry = y - cy[0];
    const double r = std::sqrt(rx * rx + ry * ry);
    // Both axes are evaluated before either offset changes, because each polynomial needs the old
    // x and the old y.
    const double px = EvalPolynomial(cx, n, false, x, y, r);
    const double py = EvalPolynomial(cy, n, true, x, y, r);
    x += sign * px;
    y += sign * py;
}

double RadialScale(const RadialDistortionTerms& t, DistortionType type, double u) {
    double g = u + t.k1 * u * u * u;
    if (type == 2) g += t.k2 * u * u * u * u * u;
    return std::fabs(u) < 1e-12 ? 0.0 : g / u - 1.0;
}

}  // namespace

int PolynomialTermCount(DistortionType type) {
    switch (type) {
        case 3:
            return 12;
        case 4:
            return 13;
        case 5:
            return 14;
        default:
            return 0;
    }
}

// Wraps a into [-b, b). For a = 150 and b = 100, fmod(250, 200) leaves 50 and the result is -50.
// fmod keeps the sign of its argument, hence the correction for negative remainders.
double WrapSymmetric(double a, double b) {
    if (b <= 0.0) return a;
    double r = std::fmod(a + b, 2.0 * b);
    if (r < 0.0) r += 2.0 * b;
    return r - b;
}

double PhotometricMagnitude(double flux, double r, double mag_lev, double vignetting_coeff) {
    // Past pi/2 the cosine would turn and brighten the image edge again.
    const double angle = std::min(std::fabs(r * vignetting_coeff), astro::kPi / 2.0);
    const double c = std::cos(angle);
    const double v = c * c * c * c;
    // The fourth power of the cosine is the share of light that arrives. At an angle of pi/4 it is
    // 0.25, so a flux of 100 counts as 400. The floor keeps the division finite when the angle
    // reaches pi/2.
    const double corrected = flux / std::max(1e-6, v);
    // Written as a negated test so that NaN also yields 99, along with zero and negative flux.
    if (!(corrected > 0.0)) return 99.0;
    return mag_lev - 2.5 * std::log10(corrected);
}

// Unpacks one list in the fixed order centre x, centre y, aspect, asymmetry amplitude, asymmetry
// angle, k1, k2, leaving out the groups the flags switch off. Returns false without touching terms
// when the list is too short, and the callers then leave their offset as it was.
bool SkyFitDistortion::RadialTerms(DistortionSide side, double A, double B, RadialDistortionTerms& terms) const {
    A = PositiveOrOne(A);
    B = PositiveOrOne(B);
    const std::vector<double>* list = side == DistortionSide::kUndistort ? &params_fwd_x : &params_rev_x;
    bool flat = false;
    if (list->empty()) {
        list = &params;
        flat = true;
    }
    if (list->empty()) return false;
    bool forced = force_distortion_centre;
    bool equal = equal_aspect;
    bool asym = asymmetry_corr;
    // A flat list of one or two values can only be k1 and k2. Without this override they could be
    // taken for the distortion centre.
    if (flat && list->size() <= 2) {
        forced = true;
        equal = true;
        asym = false;
    }
    const std::vector<double>& v = *list;
    std::size_t i = 0;
    RadialDistortionTerms t;
    if (!forced) {
        if (v.size() < 2) return false;
        // The centre is stored as a fraction of A and B, so 0.01 with A = 800 is 8 pixels.
        t.centre_x_px = WrapSymmetric(A * v[0], A);
        t.centre_y_px = WrapSymmetric(B * v[1], B);
        i = 2;
    }
    if (!equal) {
        if (i >= v.size()) return false;
        t.aspect = v[i++];
    }
    if (asym) {
        if (i + 1 >= v.size()) return false;
        t.asym_amp = v[i++];
        // The angle is stored in turns: 0.25 becomes pi/2, and -0.25 becomes 3 * pi/2 after the
        // correction below.
        double angle = std::fmod(v[i++] * 2.0 * astro::kPi, 2.0 * astro::kPi);
        if (angle < 0.0) angle += 2.0 * astro::kPi;
        t.asym_angle_rad = angle;
    }
    if (i >= v.size()) return false;
    t.k1 = v[i++];
    // A type 2 list that ends at k1 is still accepted, and k2 then keeps its default.
    if (type == 2 && i < v.size()) t.k2 = v[i];
    terms = t;
    return true;
}

void SkyFitDistortion::Distort(double A, double B, double& dx, double& dy) const {
    if (type == 0) return;
    A = PositiveOrOne(A);
    B = PositiveOrOne(B);
    if (IsPolynomial(type)) {
        const int n = PolynomialTermCount(type);
        const std::size_t un = static_cast<std::size_t>(n);
        if (params_rev_x.size() >= un && params_rev_y.size() >= un) {
            ApplyPolynomial(params_rev_x.data(), params_rev_y.data(), n, -1.0, dx, dy);
        } else if (params.size() >= 2 * un) {
            ApplyPolynomial(params.data(), params.data() + n, n, -1.0, dx, dy);
        }
        return;
    }
    RadialDistortionTerms t;
    if (!RadialTerms(DistortionSide::kDistort, A, B, t)) return;
    const double x = dx;
    const double y = dy;
    const double r = std::sqrt(x * x + y * y);
    // The asymmetry lengthens the radius on one side and shortens it on the other. With angle 0,
    // amplitude 0.1 and A = 100, the point (0, 40) gets u = 0.44 and (0, -40) gets 0.36.
    const double u = (r + t.asym_amp * (y * std::cos(t.asym_angle_rad) - x * std::sin(t.asym_angle_rad))) / A;
    const double s = RadialScale(t, type, u);
    // The input is measured from the distortion centre, so the centre is added last, after the
    // scaling. Undistort takes these steps in reverse order and subtracts it first.
    dx = x * (1.0 - s) + t.centre_x_px;
    dy = y * (1.0 - s) / (1.0 + t.aspect) + t.centre_y_px;
}

void SkyFitDistortion::Undistort(double A, double B, double& dx, double& dy) const {
    if (type == 0) return;
    A = PositiveOrOne(A);
    B = PositiveOrOne(B);
    if (IsPolynomial(type)) {
        const int n = PolynomialTermCount(type);
        const std::size_t un = static_cast<std::size_t>(n);
        if (params_fwd_x.size() >= un && params_fwd_y.size() >= un) {
            ApplyPolynomial(params_fwd_x.data(), params_fwd_y.data(), n, 1.0, dx, dy);
            return;
        }
        if (params.size() < 2 * un) return;
        // No undistort side: invert Distort by fixed-point iteration.
        const double mx = dx;
        const double my = dy;
        double ex = mx;
        double ey = my;
        // Each round adds the remaining miss to the estimate. With a constant term of 0.5 and a
        // target of 10, the first round sees 9.5 and moves to 10.5, and the second finds no miss
        // and stops. If the limit of rounds is reached, the last estimate is used.
        for (int round = 0; round < 12; ++round) {
            double px = ex;
            double py = ey;
            Distort(A, B, px, py);
            const double sx = mx - px;
            const double sy = my - py;
            ex += sx;
            ey += sy;
            if (std::fabs(sx) + std::fabs(sy) < 1e-4) break;
        }
        dx = ex;
        dy = ey;
        return;
    }
    RadialDistortionTerms t;
    if (!RadialTerms(DistortionSide::kUndistort, A, B, t)) return;
    const double x = dx - t.centre_x_px;
    const double y = (1.0 + t.aspect) * (dy - t.centre_y_px);
    const double r = std::sqrt(x * x + y * y);
    const double u = (r + t.asym_amp * (y * std::cos(t.asym_angle_rad) - x * std::sin(t.asym_angle_rad))) / A;
    const double s = RadialScale(t, type, u);
    dx = x * (1.0 + s);
    dy = y * (1.0 + s);
}

// For polynomial types this counts one axis only. A radial set starts from centre (2), aspect (1),
// asymmetry (2) and k1, plus k2 for type 2, and must agree with the order RadialTerms reads. Type
// 2 with only the centre forced gives 5.
int SkyFitDistortion::FreeParamCount() const {
    if (IsPolynomial(type)) return PolynomialTermCount(type);
    if (!IsRadial(type)) return 0;
    int count = type == 1 ? 6 : 7;
    if (force_distortion_centre && count >= 2) count -= 2;
    if (equal_aspect && count >= 1) count -= 1;
    if (!asymmetry_corr && count >= 2) count -= 2;
    return count;
}

void SkyFitDistortion::ResetParams(double A, double B, bool keep_centre) {
    if (type == 0) {
        params.clear();
        params_fwd_x.clear();
        params_fwd_y.clear();
        params_rev_x.clear();
        params_rev_y.clear();
        return;
    }
    // The old vectors are kept aside because their leading entries may supply the centre. A
    // moved-from vector has no guaranteed content, so each one is cleared below.
    const std::vector<double> prev_fwd_x = std::move(params_fwd_x);
    const std::vector<double> prev_fwd_y = std::move(params_fwd_y);
    const std::vector<double> prev_rev_x = std::move(params_rev_x);
    const std::vector<double> prev_rev_y = std::move(params_rev_y);
    params.clear();
    params_fwd_x.clear();
    params_fwd_y.clear();
    params_rev_x.clear();
    params_rev_y.clear();
    A = PositiveOrOne(A);
    B = PositiveOrOne(B);
    if (IsPolynomial(type)) {
        const std::size_t n = static_cast<std::size_t>(PolynomialTermCount(type));
        params_fwd_x.assign(n, 0.0);
        params_fwd_y.assign(n, 0.0);
        params_rev_x.assign(n, 0.0);
        params_rev_y.assign(n, 0.0);
        if (keep_centre) {
            // The constant term of a polynomial is in pixels, so the default is a plain 0.5,
            // unlike the fraction used by the radial types.
            params_fwd_x[0] = prev_fwd_x.empty() ? 0.5 : prev_fwd_x[0];
            params_fwd_y[0] = prev_fwd_y.empty() ? 0.5 : prev_fwd_y[0];
            params_rev_x[0] = prev_rev_x.empty() ? params_fwd_x[0] : prev_rev_x[0];
            params_rev_y[0] = prev_rev_y.empty() ? params_fwd_y[0] : prev_rev_y[0];
        } else {
            params_fwd_x[0] = params_fwd_y[0] = params_rev_x[0] = params_rev_y[0] = 0.5;
        }
    } else if (IsRadial(type)) {
        const int count = FreeParamCount();
        params_fwd_x.assign(static_cast<std::size_t>(count), 0.0);
        params_rev_x.assign(static_cast<std::size_t>(count), 0.0);
        if (!force_distortion_centre && count >= 2) {
            // Seeds a centre offset of half a pixel.
            if (keep_centre && prev_fwd_x.size() >= 2) {
                params_fwd_x[0] = prev_fwd_x[0];
                params_fwd_x[1] = prev_fwd_x[1];
            } else {
                params_fwd_x[0] = 0.5 / A;
                params_fwd_x[1] = 0.5 / B;
            }
            if (keep_centre && prev_rev_x.size() >= 2) {
                params_rev_x[0] = prev_rev_x[0];
                params_rev_x[1] = prev_rev_x[1];
            } else {
                params_rev_x[0] = params_fwd_x[0];
                params_rev_x[1] = params_fwd_x[1];
            }
        }
    }
    RebuildFlatParams();
}

void SkyFitDistortion::Normalize(double A, double B) {
    if (type == 0) {
        params.clear();
        params_fwd_x.clear();
        params_fwd_y.clear();
        params_rev_x.clear();
        params_rev_y.clear();
        return;
    }
    if (IsPolynomial(type)) {
        const std::size_t n = static_cast<std::size_t>(PolynomialTermCount(type));
        const bool split = params_fwd_x.empty() && params_fwd_y.empty() && params_rev_x.empty() &&
                           params_rev_y.empty() && params.size() >= 2 * n;
        // Only the rev side is filled from a flat list, because params describes the distorting
        // direction. The fwd side stays empty, which makes Undistort use its iteration.
        if (split) {
            params_rev_x.assign(params.begin(), params.begin() + static_cast<std::ptrdiff_t>(n));
            params_rev_y.assign(params.begin() + static_cast<std::ptrdiff_t>(n),
                                params.begin() + static_cast<std::ptrdiff_t>(2 * n));
        } else {
            if (params_fwd_x.empty()) params_fwd_x = params_rev_x;
            if (params_rev_x.empty()) params_rev_x = params_fwd_x;
            if (params_fwd_y.empty()) params_fwd_y = params_rev_y;
            if (params_rev_y.empty()) params_rev_y = params_fwd_y;
        }
        if (!params_rev_x.empty() && !params_rev_y.empty()) {
            // Resizing keeps the leading terms when the type has changed: going from 12 to 14
            // terms appends two zeros, and the reverse drops the last two.
            params_rev_x.resize(n, 0.0);
            params_rev_y.resize(n, 0.0);
            if (!params_fwd_x.empty()) params_fwd_x.resize(n, 0.0);
            if (!params_fwd_y.empty()) params_fwd_y.resize(n, 0.0);
            RebuildFlatParams();
        } else {
            ResetParams(A, B, true);
        }
        return;
    }
    if (IsRadial(type)) {
        if (params_fwd_x.empty() && params_rev_x.empty() && !params.empty()) {
            params_fwd_x = params;
            params_rev_x = params;
            // Matches the override in RadialTerms and has to come before FreeParamCount. A flat
            // pair of k1 and k2 for type 2 then gives k = 2 and survives the resize in the right
            // slots.
            if (params.size() <= 2) {
                equal_aspect = true;
                force_distortion_centre = true;
                asymmetry_corr = false;
            }
        }
        const std::size_t k = static_cast<std::size_t>(FreeParamCount());
        if (params_fwd_x.empty()) params_fwd_x = params_rev_x;
        if (params_rev_x.empty()) params_rev_x = params_fwd_x;
        if (params_fwd_x.empty() || params_rev_x.empty()) {
            ResetParams(A, B, true);
            return;
        }
        params_fwd_x.resize(k, 0.0);
        params_rev_x.resize(k, 0.0);
        params_fwd_y.clear();
        params_rev_y.clear();
        RebuildFlatParams();
        return;
    }
    RebuildFlatParams();
}

// Prefers the rev side, falling back on fwd for each axis. Polynomial sets are stored as all x
// terms followed by all y terms, and params stays empty if either axis is too short.
void SkyFitDistortion::RebuildFlatParams() {
    params.clear();
    if (IsRadial(type)) {
        params = params_rev_x.empty() ? params_fwd_x : params_rev_x;
        return;
    }
    if (IsPolynomial(type)) {
        const std::size_t n = static_cast<std::size_t>(PolynomialTermCount(type));
        const std::vector<double>& xs = params_rev_x.empty() ? params_fwd_x : params_rev_x;
        const std::vector<double>& ys = params_rev_y.empty() ? params_fwd_y : params_rev_y;
        if (xs.size() >= n && ys.size() >= n) {
            params.assign(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(n));
            params.insert(params.end(), ys.begin(), ys.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }
}
