#pragma once
// Local stand-in for the frame snapshot until the frame-bundle records land;
// the fields are the snapshot's: gray image, optional colour image, the
// bundle it aliases and the frame time.

#include <memory>

#include "imaging/image.h"

class FrameBundle;

namespace Simd::Motion {
struct vtFrame {
    Image image;
    std::shared_ptr<Image> color;
    std::shared_ptr<FrameBundle> source;
    double time = 0.0;
};
}  // namespace Simd::Motion
