#include "capture/block_edges.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Room around a piece's box for the steps at its own edges.
constexpr int64_t kMarginPx = 3;
// Fewer steps inside blocks than this, either way, say nothing of a change's shape.
constexpr int64_t kLeastInsideSteps = 16;

int Difference(const Image& now, const Image& before, int64_t x, int64_t y) {
    return int(now.Row(uint64_t(y))[x]) - int(before.Row(uint64_t(y))[x]);
}

// A step between pixel `at` - 1 and `at` one way: on the grid, inside a
// block (off every 4 px line), or on a 4 px line between (counted nowhere).
void AddStep(BlockEdgeSums& sums, int way, int64_t at, int step) {
    if (at % kCodingBlockPx == 0) {
        sums.on_edges[way] += step;
        ++sums.edge_steps[way];
    } else if (at % 4 != 0) {
        sums.inside[way] += step;
        ++sums.inside_steps[way];
    }
}

}  // namespace

void AddBlockEdgeSteps(const Image& now, const Image& before, const ImageRect& rect, BlockEdgeSums& sums) {
    if (now.Empty() || before.Empty() || now.format != ImageFormatGray8 || before.format != ImageFormatGray8 ||
        now.width != before.width || now.height != before.height)
        return;
    const int64_t left = std::max<int64_t>(rect.left - kMarginPx, 1);
    const int64_t top = std::max<int64_t>(rect.top - kMarginPx, 1);
    const int64_t right = std::min<int64_t>(rect.right + kMarginPx, int64_t(now.width));
    const int64_t bottom = std::min<int64_t>(rect.bottom + kMarginPx, int64_t(now.height));
    for (int64_t y = top; y < bottom; ++y)
        for (int64_t x = left; x < right; ++x) {
            const int here = Difference(now, before, x, y);
            AddStep(sums, 0, x, std::abs(here - Difference(now, before, x - 1, y)));
            AddStep(sums, 1, y, std::abs(here - Difference(now, before, x, y - 1)));
        }
}

double BlockEdgeRatio(const BlockEdgeSums& sums) {
    double least = 0.0;
    for (int way = 0; way < 2; ++way) {
        if (sums.inside_steps[way] < kLeastInsideSteps || sums.edge_steps[way] == 0 || !(sums.inside[way] > 0.0))
            return 0.0;
        const double ratio =
            (sums.on_edges[way] / double(sums.edge_steps[way])) / (sums.inside[way] / double(sums.inside_steps[way]));
        least = way == 0 ? ratio : std::min(least, ratio);
    }
    return least;
}
