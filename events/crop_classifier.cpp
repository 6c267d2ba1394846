/*
 * Cuts a window around an event's box and prepares the network's input picture from it, without
 * running a detection. The window is copied in the image's own format, then converted to BGR,
 * scaled to fit a square of net_size_ and padded with zeros.
 */
#include "events/classifier_port.h"

#include <algorithm>
#include <cmath>

#include "imaging/copy_fill.h"
#include "imaging/image_helpers.h"

namespace {

// Start of a window of `side` centred on `centre`, moved inside [0, extent).
int64_t PlaceWindow(int64_t centre, int64_t side, int64_t extent) {
  // With an extent of 1920 and a side of 640, centre 1800 gives 1480, pulled back to 1280; centre
  // 100 gives -220, raised to 0.
  int64_t start = centre - side / 2;
  start = std::min(start, extent - side);
  return std::max<int64_t>(start, 0);
}

}  // namespace

bool CropOnlyClassifier::Classify(const Image& image, int64_t left, int64_t top, int64_t right, int64_t bottom,
                                  Image& crop, Image& net_input) {
  crop.Release();
  net_input.Release();
  if (image.Empty()) return false;
  const int64_t iw = static_cast<int64_t>(image.width), ih = static_cast<int64_t>(image.height);
  // An empty or inverted box counts as one pixel, so the side is never below net_size_.
  const int64_t bw = right - left < 2 ? 1 : right - left;
  const int64_t bh = bottom - top < 2 ? 1 : bottom - top;
  const int64_t side = std::max({bw, bh, static_cast<int64_t>(net_size_)});
  const int64_t cw = std::min(side, iw), ch = std::min(side, ih);
  const int64_t x0 = PlaceWindow(left + (right - left) / 2, cw, iw);
  const int64_t y0 = PlaceWindow(top + (bottom - top) / 2, ch, ih);
  crop = Image(static_cast<uint64_t>(cw), static_cast<uint64_t>(ch), image.format);
  if (!crop.data) return false;
  const size_t bpp = BytesPerPixel(image.format);
  CopyPlane(image.Row(static_cast<uint64_t>(y0)) + x0 * bpp, image.stride, crop.RowBytes(), crop.height, crop.data,
            crop.stride);

  Image bgr;
  // From here on a failure returns false with the crop already filled.
  if (!ConvertImage(crop, ImageFormatBgr24, bgr)) return false;
  // One factor for both sides keeps the proportions: for a net size of 640, a 1000x480 crop gives
  // 0.64 and becomes 640x307, at the top left of the square.
  const double s = std::min(static_cast<double>(net_size_) / cw, static_cast<double>(net_size_) / ch);
  const int32_t sw = std::max<int32_t>(1, static_cast<int32_t>(std::lround(cw * s)));
  const int32_t sh = std::max<int32_t>(1, static_cast<int32_t>(std::lround(ch * s)));
  Image scaled;
  if (!ResizeImage(bgr, std::min(sw, net_size_), std::min(sh, net_size_), scaled)) return false;
  net_input = MakeFilledImage(net_size_, net_size_, ImageFormatBgr24, 0, 0, 0);
  if (!net_input.data) return false;
  CopyPlane(scaled.data, scaled.stride, scaled.RowBytes(), scaled.height, net_input.data, net_input.stride);
  return !crop.Empty() && !net_input.Empty();
}
