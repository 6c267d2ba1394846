#include "solve/simplexy_significance.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <astrometry/dimage.h>
#include <astrometry/simplexy.h>
}

namespace {

// image2xy_run(record, 2, 3): one pass at half size, then up to three more,
// each halving again, while nothing is found.
constexpr int kPasses = 4;
constexpr float kDownsample = 2.0f;
// dsigma's sampling step and grid as the library's pass asks for them.
constexpr int kSigmaStep = 5;
constexpr int kSigmaGrid = 0;
// Below the library's own limit by far more than any rounding of its sum.
constexpr float kLimitMargin = 0.999f;
constexpr float kPi = 3.14159265358979323846f;
// Smaller images go to the library as they are.
constexpr int kSmallest = 64;

// The library's halving: a Gaussian of sigma 2, then the mean of each 2x2
// block (of the pixels that exist at an odd edge), summed row by row.
void Halve(const float* in, int nx, int ny, std::vector<float>& smooth, std::vector<float>& out, int& ox, int& oy) {
    smooth.resize(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny));
    // dsmooth2 only reads its input.
    dsmooth2(const_cast<float*>(in), nx, ny, kDownsample, smooth.data());
    ox = (nx + 1) / 2;
    oy = (ny + 1) / 2;
    out.assign(static_cast<std::size_t>(ox) * static_cast<std::size_t>(oy), 0.0f);
    for (int j = 0; j < oy; ++j) {
        for (int i = 0; i < ox; ++i) {
            float sum = 0.0f;
            int count = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const int sx = 2 * i + dx;
                    const int sy = 2 * j + dy;
                    if (sx >= nx || sy >= ny) continue;
                    sum += smooth[static_cast<std::size_t>(sy) * static_cast<std::size_t>(nx) +
                                  static_cast<std::size_t>(sx)];
                    ++count;
                }
            }
            out[static_cast<std::size_t>(j) * static_cast<std::size_t>(ox) + static_cast<std::size_t>(i)] =
                sum / static_cast<float>(count);
        }
    }
}

// A spot far above its own neighbourhood on a 6x6 box mean of the image
// (a hot pixel spreads to nothing there, as under the library's own
// smoothing): a star or a planet, which the library's first pass finds with
// room to spare. Frames that show one skip the exact test, whose sliding
// median costs as much as the library's own pass. The margin is wide: 20 gray
// levels above the median of the spot's box is a spot of some 800 levels of
// flux, where the first pass keeps a few hundred.
constexpr int kBox = 6;
constexpr int kCellsX = 8;
constexpr int kCellsY = 4;
constexpr float kObviousLevels = 20.0f;

std::vector<float> BoxMean(const simplexy_t& record, int& nx, int& ny) {
    nx = record.nx / kBox;
    ny = record.ny / kBox;
    std::vector<float> mean(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny), 0.0f);
    for (int y = 0; y < ny * kBox; ++y) {
        const float* row = record.image + static_cast<std::size_t>(y) * static_cast<std::size_t>(record.nx);
        float* out = mean.data() + static_cast<std::size_t>(y / kBox) * static_cast<std::size_t>(nx);
        for (int x = 0; x < nx * kBox; ++x) out[x / kBox] += row[x];
    }
    for (float& v : mean) v /= static_cast<float>(kBox * kBox);
    return mean;
}

bool HasObviousPeak(const simplexy_t& record) {
    int nx = 0;
    int ny = 0;
    const std::vector<float> mean = BoxMean(record, nx, ny);
    // The library's background box, in box-mean pixels (it works at half size).
    const int half = std::max(record.halfbox * 2 / kBox, 1);
    auto at = [&](int x, int y) {
        return mean[static_cast<std::size_t>(y) * static_cast<std::size_t>(nx) + static_cast<std::size_t>(x)];
    };
    std::vector<float> box;
    for (int cy = 0; cy < kCellsY; ++cy) {
        for (int cx = 0; cx < kCellsX; ++cx) {
            const int x0 = nx * cx / kCellsX;
            const int x1 = nx * (cx + 1) / kCellsX;
            const int y0 = ny * cy / kCellsY;
            const int y1 = ny * (cy + 1) / kCellsY;
            int px = -1;
            int py = -1;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    if (px < 0 || at(x, y) > at(px, py)) px = x, py = y;
            if (px < 0) continue;
            box.clear();
            for (int y = std::max(py - half, 0); y <= std::min(py + half, ny - 1); ++y)
                for (int x = std::max(px - half, 0); x <= std::min(px + half, nx - 1); ++x) box.push_back(at(x, y));
            const auto middle = box.begin() + static_cast<std::ptrdiff_t>(box.size() / 2);
            std::nth_element(box.begin(), middle, box.end());
            if (at(px, py) - *middle > kObviousLevels) return true;
        }
    }
    return false;
}

}  // namespace

int SimplexyFirstSignificantPass(const simplexy_t& record) {
    const int nx0 = record.nx;
    const int ny0 = record.ny;
    // Paths this check does not model are left to the library.
    if (!record.image || nx0 < kSmallest || ny0 < kSmallest || record.nobgsub || record.invert ||
        record.globalbg != 0.0f || record.dpsf <= 0.0f)
        return 0;

    std::vector<float> level;
    std::vector<float> smooth;
    std::vector<float> next;
    std::vector<float> background;
    std::vector<float> significance;
    std::vector<std::uint8_t> mask;
    int nx = nx0;
    int ny = ny0;
    float sigma = record.sigma;
    for (int pass = 0; pass < kPasses; ++pass) {
        int ox = 0;
        int oy = 0;
        Halve(pass == 0 ? record.image : level.data(), nx, ny, smooth, next, ox, oy);
        level.swap(next);
        nx = ox;
        ny = oy;
        const std::size_t n = level.size();

        background.resize(n);
        // The library's steps answer 1 when they worked.
        if (dmedsmooth(level.data(), nullptr, nx, ny, record.halfbox, background.data()) != 1) return pass;
        for (std::size_t i = 0; i < n; ++i) background[i] = level[i] - background[i];
        significance.resize(n);
        dsmooth2(background.data(), nx, ny, record.dpsf, significance.data());
        // The first pass estimates the noise; the later ones keep it.
        if (sigma == 0.0f) dsigma(level.data(), nx, ny, kSigmaStep, kSigmaGrid, &sigma);
        if (!(sigma > 0.0f) || !std::isfinite(sigma)) return pass;
        const float limit = record.plim * sigma / (2.0f * std::sqrt(kPi) * record.dpsf);
        mask.assign(n, 0);
        dmask(significance.data(), nx, ny, limit * kLimitMargin, record.dpsf, mask.data());
        for (const std::uint8_t m : mask)
            if (m) return pass;
    }
    return -1;
}

bool SimplexyMayFindPeaks(const simplexy_t& record) {
    if (record.image && record.nx >= kSmallest && record.ny >= kSmallest && record.halfbox > 0 &&
        HasObviousPeak(record))
        return true;
    return SimplexyFirstSignificantPass(record) >= 0;
}
