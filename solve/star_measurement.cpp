/*
 * Measures one star in stages, each feeding the next. The brightest 3x3 block near the start fixes
 * a peak, and a window of gamma-corrected values is copied around it. The ring around the peak
 * gives the background and noise, and the half-maximum level above that background gives a
 * half-width. The half-width sizes the disc for an iterated centroid, and the photometry is then
 * summed around that centroid. From the copy onwards positions are relative to the window and
 * return to image coordinates only when the observation is filled.
 */
#include "solve/star_measurement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "imaging/image_helpers.h"

namespace {

using ValueTable = std::array<float, 256>;

ValueTable MakeValueTable(float gamma) {
    ValueTable t{};
    // A gamma of zero, below zero or NaN fails the first comparison, so the table becomes the
    // identity and 1 / gamma is not evaluated. With gamma 2 the value 64 becomes sqrt(64 / 255) *
    // 255, about 127.7.
    const bool correct = gamma > 0.01f && std::fabs(gamma - 1.0f) > 0.01f;
    for (int v = 0; v < 256; ++v) {
        t[v] = correct ? std::pow(static_cast<float>(v) / 255.0f, 1.0f / gamma) * 255.0f : static_cast<float>(v);
    }
    return t;
}

// Pixel values of the measurement window through the value table, row after row.
struct Window {
    // Image position of the window's top-left pixel; adding it to a window position gives the
    // image position.
    int x0 = 0;
    int y0 = 0;
    int w = 0;
    int h = 0;
    std::vector<float> v;
    // No bounds check: callers clamp c to 0..w-1 and r to 0..h-1 first.
    float At(int c, int r) const { return v[static_cast<std::size_t>(r) * w + c]; }
};

}  // namespace

bool MeasureStar(const Image& image, double x, double y, std::int32_t radius, StarObservation& observation,
                 float gamma) {
    if (!image.data || image.width == 0 || image.height == 0 || image.format != ImageFormatGray8) return false;
    // The 1e9 limit keeps the rounded start, plus or minus the search radius, inside a 32-bit
    // long.
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e9 || std::fabs(y) > 1e9) return false;
    if (image.width > 0x7fffffffu || image.height > 0x7fffffffu) return false;
    const int W = static_cast<int>(image.width);
    const int H = static_cast<int>(image.height);
    // Radius 40 gives an aperture of 10, a ring out to 20 and a search radius of 5. Small, zero or
    // negative radii fall back to 3, 6 and 3.
    const int r_in = std::max(radius / 4, 3);
    const int r_out = std::max(radius / 2, 2 * r_in);
    const int s = std::min(r_in, 5);
    const ValueTable T = MakeValueTable(gamma);
    // Reads without a bounds check, so the search limits and the window edges below must stay
    // inside the image.
    auto pix = [&](int c, int r) { return T[image.Row(static_cast<uint64_t>(r))[c]]; };

    // Peak search: the brightest 3x3 block within s of the rounded start.
    const long rx = std::lround(x);
    const long ry = std::lround(y);
    // Candidate centres keep one pixel away from the image border, because the block sum reads one
    // pixel to each side.
    const long bx0 = std::max(rx - s, 1L);
    const long bx1 = std::min(rx + s, static_cast<long>(W) - 2);
    const long by0 = std::max(ry - s, 1L);
    const long by1 = std::min(ry + s, static_cast<long>(H) - 2);
    // At least three candidate columns and rows must remain. With s = 5, a start at x = -3 leaves
    // only columns 1 and 2 and is refused, while x = -2 still passes.
    if (bx1 - bx0 < 2 || by1 - by0 < 2) return false;
    // Below any possible sum, so even an all-black area yields a peak. On equal sums the first
    // block in row order wins.
    float best = -1.0f;
    int px = 0;
    int py = 0;
    for (long r = by0; r <= by1; ++r) {
        for (long c = bx0; c <= bx1; ++c) {
            const long dx = c - rx;
            const long dy = r - ry;
            if (dx * dx + dy * dy > static_cast<long>(s) * s) continue;
            float sum = 0.0f;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) sum += pix(static_cast<int>(c) + i, static_cast<int>(r) + j);
            if (sum > best) {
                best = sum;
                px = static_cast<int>(c);
                py = static_cast<int>(r);
            }
        }
    }

    Window win;
    win.x0 = std::max(px - r_out, 0);
    win.y0 = std::max(py - r_out, 0);
    const int wx1 = std::min(px + r_out, W - 1);
    const int wy1 = std::min(py + r_out, H - 1);
    // Near a border the window is cut off rather than shifted, so the peak need not be at its
    // middle; fewer than six pixels along either axis is refused.
    if (wx1 - win.x0 < 5 || wy1 - win.y0 < 5) return false;
    win.w = wx1 - win.x0 + 1;
    win.h = wy1 - win.y0 + 1;
    win.v.resize(static_cast<std::size_t>(win.w) * win.h);
    for (int r = 0; r < win.h; ++r)
        for (int c = 0; c < win.w; ++c) win.v[static_cast<std::size_t>(r) * win.w + c] = pix(win.x0 + c, win.y0 + r);
    const int lx = px - win.x0;
    const int ly = py - win.y0;

    // Background: median of the ring r_in < d <= r_out; noise its spread.
    std::vector<float> ring;
    ring.reserve(win.v.size());
    for (int r = 0; r < win.h; ++r) {
        for (int c = 0; c < win.w; ++c) {
            const int d2 = (c - lx) * (c - lx) + (r - ly) * (r - ly);
            // Integer squares avoid a root. With r_in = 5, offset (3, 4) has 25 and belongs to the
            // aperture, while (1, 5) has 26 and belongs to the ring.
            if (d2 > r_in * r_in && d2 <= r_out * r_out) ring.push_back(win.At(c, r));
        }
    }
    if (ring.size() < 4) return false;
    std::sort(ring.begin(), ring.end());
    // For an even count this is the upper of the two middle values. The median keeps a few bright
    // neighbours in the ring from lifting the background.
    const float B = ring[ring.size() / 2];
    float mean = 0.0f;
    for (float v : ring) mean += v;
    mean /= static_cast<float>(ring.size());
    float var = 0.0f;
    for (float v : ring) var += (v - mean) * (v - mean);
    var /= static_cast<float>(ring.size());
    // A perfectly flat ring has no spread; the floor of 0.5 keeps some noise in the
    // signal-to-noise ratio.
    const float sigma = std::max(std::sqrt(var), 0.5f);

    // Half-maximum level from the 3x3 block on the peak.
    float psum = 0.0f;
    int pn = 0;
    for (int r = std::max(ly - 1, 0); r <= std::min(ly + 1, win.h - 1); ++r)
        for (int c = std::max(lx - 1, 0); c <= std::min(lx + 1, win.w - 1); ++c) {
            psum += win.At(c, r);
            ++pn;
        }
    const float P = pn > 0 ? psum / static_cast<float>(pn) : B;
    // With background 20 and block mean 120 the level is 70. A block darker than the background
    // leaves the level at the background itself.
    const float L = B + 0.5f * std::max(P - B, 0.0f);

    // Half-width radius: the last ring of a run whose means stay at or above L.
    int E = 1;
    for (int k = 1; k <= r_in; ++k) {
        float sum = 0.0f;
        int n = 0;
        for (int r = std::max(ly - k, 0); r <= std::min(ly + k, win.h - 1); ++r)
            for (int c = std::max(lx - k, 0); c <= std::min(lx + k, win.w - 1); ++c) {
                const float d = std::sqrt(static_cast<float>((c - lx) * (c - lx) + (r - ly) * (r - ly)));
                // Rings are one pixel wide, so a diagonal neighbour at 1.41 counts to ring 1. The
                // first ring below the level ends the run, which keeps a second star further out
                // from widening it.
                if (d >= static_cast<float>(k) - 0.5f && d < static_cast<float>(k) + 0.5f) {
                    sum += win.At(c, r);
                    ++n;
                }
            }
        if (n == 0 || sum / static_cast<float>(n) < L) break;
        E = k;
    }

    // Centroid, weighted by the excess over the background, held within M of the peak.
    const int v = (3 * E) / 2 + 2;
    const int R = v > r_in ? r_in : std::max(v, 5);
    const float M = static_cast<float>(std::max(E, 3));
    float cx = static_cast<float>(lx);
    float cy = static_cast<float>(ly);
    for (int pass = 0; pass < 10; ++pass) {
        const int c0 = std::max(static_cast<int>(cx) - R, 0);
        const int c1 = std::min(static_cast<int>(cx) + R, win.w - 1);
        const int r0 = std::max(static_cast<int>(cy) - R, 0);
        const int r1 = std::min(static_cast<int>(cy) + R, win.h - 1);
        if (c1 < c0 || r1 < r0) return false;
        float sw = 0.0f;
        float sx = 0.0f;
        float sy = 0.0f;
        const float R2 = static_cast<float>(R * R);
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) {
                const float dx = static_cast<float>(c) - cx;
                const float dy = static_cast<float>(r) - cy;
                if (dx * dx + dy * dy > R2) continue;
                // Pixels below the background get weight zero; negative weights could throw the
                // centroid outside the disc.
                const float w = std::max(win.At(c, r) - B, 0.0f);
                sw += w;
                sx += static_cast<float>(c) * w;
                sy += static_cast<float>(r) * w;
            }
        // Too little light above the background to place a centre; this also keeps the division
        // below away from zero.
        if (sw < 1.0f) return false;
        float nx = sx / sw;
        float ny = sy / sw;
        const float ox = nx - static_cast<float>(lx);
        const float oy = ny - static_cast<float>(ly);
        const float off = std::sqrt(ox * ox + oy * oy);
        // Pulls the centre back along its direction from the peak: an offset of (3, 4) with M = 3
        // becomes (1.8, 2.4). This stops a brighter neighbour from drawing the centroid over to
        // itself.
        if (off > M) {
            nx = static_cast<float>(lx) + ox * (M / off);
            ny = static_cast<float>(ly) + oy * (M / off);
        }
        // Measured after the pull-back, so a centre held at the limit can settle too. A move under
        // 0.03 pixels ends the loop, otherwise the tenth pass does.
        const float step2 = (nx - cx) * (nx - cx) + (ny - cy) * (ny - cy);
        cx = nx;
        cy = ny;
        if (step2 < 0.0009f) break;
    }

    // Photometry in double: the 2 px duplicate test downstream needs it.
    const int a0 = std::max(static_cast<int>(cx) - r_in, 0);
    const int a1 = std::min(static_cast<int>(cx) + r_in, win.w - 1);
    const int b0 = std::max(static_cast<int>(cy) - r_in, 0);
    const int b1 = std::min(static_cast<int>(cy) + r_in, win.h - 1);
    if (a1 < a0 || b1 < b0) return false;
    double flux = 0.0;
    double peak = 0.0;
    long n = 0;
    const double rin2 = static_cast<double>(r_in) * r_in;
    // The width comes from the centroid disc only: over the whole aperture the
    // positive half of the sky noise, weighted by d^2, outweighs a faint star
    // and a bright sky pushes every width past the shape filter's limit.
    const double width_r2 = static_cast<double>(R) * R;
    double width_flux = 0.0;
    double width_moment = 0.0;
    for (int r = b0; r <= b1; ++r)
        for (int c = a0; c <= a1; ++c) {
            const float fdx = static_cast<float>(c) - cx;
            const float fdy = static_cast<float>(r) - cy;
            const double d2 = static_cast<double>(fdx) * fdx + static_cast<double>(fdy) * fdy;
            if (d2 > rin2) continue;
            const float t = win.At(c, r);
            peak = std::max(peak, static_cast<double>(t));
            const double excess = static_cast<double>(t - B);
            // Only pixels above the background enter the flux and the count n, but the peak above
            // is taken from every pixel of the aperture.
            if (excess > 0.0) {
                flux += excess;
                ++n;
                if (d2 <= width_r2) {
                    width_flux += excess;
                    width_moment += d2 * excess;
                }
            }
        }
    if (flux < 1.0) return false;
    // Flux 1000 over 50 pixels with sigma 2 and background 16 gives 1000 / sqrt(50 * 20 + 1000),
    // about 22.4. The flux is at least 1 here, so the root is not zero.
    const double snr =
        flux / std::sqrt(static_cast<double>(n) * (static_cast<double>(sigma) * sigma + static_cast<double>(B)) + flux);
    if (snr < 2.0) return false;
    // The root of the flux-weighted mean squared distance, scaled: a mean of 4 gives about 4.71.
    // Without any excess inside the disc the width is 0, which also makes the quality 0.
    const double fwhm = width_flux > 0.0 ? 2.3548 * std::sqrt(width_moment / width_flux) : 0.0;

    observation.x = static_cast<double>(static_cast<float>(win.x0) + cx);
    observation.y = static_cast<double>(static_cast<float>(win.y0) + cy);
    observation.raw_x = x;
    observation.raw_y = y;
    observation.flux = flux;
    observation.peak = peak;
    observation.fwhm = fwhm;
    observation.snr = snr;
    // A ratio from 2 up to 3 still counts as a measurement but gets quality 0, as does a width
    // outside 0.5 to the caller's full radius. A ratio of 22.4 gives about 0.45, and 50 or more
    // gives 1.
    observation.quality =
        (snr > 3.0 && fwhm > 0.5 && fwhm < radius) ? static_cast<float>(std::min(snr / 50.0, 1.0)) : 0.0f;
    observation.manual = true;
    return true;
}

bool MeasureStarAt(const Image& image, double x, double y, std::int32_t radius, StarObservation& observation,
                   float gamma) {
    if (IsImageEmpty(image)) return false;
    return MeasureStar(image, x, y, radius, observation, gamma);
}
