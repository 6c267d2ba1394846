#pragma once
// How much of a change between two pictures steps at the edges of the
// stream's coding blocks. A picture decoded from wrong data is wrong in
// whole blocks, and its difference from the picture before steps at their
// edges, across columns and across rows alike; a meteor's streak, stars and
// noise step as much inside a block as on its edges. Read only where the
// picture is at the stream's own size.
#include <cstdint>

#include "imaging/image.h"

// H.264's transform blocks are 4 or 8 px, its macroblocks 16: every edge
// of theirs lies on this grid or on the 4 px lines inside it.
constexpr int64_t kCodingBlockPx = 8;

// Steps of a difference, summed apart across columns [0] and across rows [1].
struct BlockEdgeSums {
    double on_edges[2] = {0.0, 0.0};  // on the grid's lines
    double inside[2] = {0.0, 0.0};    // off every 4 px line
    int64_t edge_steps[2] = {0, 0};
    int64_t inside_steps[2] = {0, 0};
};

// Adds the steps of the difference `now` - `before` (Gray8, the same size)
// over the rectangle, widened by a few pixels so that a piece's own edges
// are inside it.
void AddBlockEdgeSteps(const Image& now, const Image& before, const ImageRect& rect, BlockEdgeSums& sums);

// The mean step on the grid's lines against the mean step inside blocks,
// the lesser of the two ways: about 1 for a streak (one lying along a row
// steps at the grid only across rows) or noise, 2 or more for blocks decoded
// wrong; 0 where too little was measured to tell.
double BlockEdgeRatio(const BlockEdgeSums& sums);
