/*
 * Makes separate gray copies of an event image and a camera's mask, so later changes to the
 * sources do not reach a request. Both copies check the source first and then allocate through
 * RecreateGrayImage, so a rejected source leaves the output as it was.
 */
#include "events/recalibration_inputs.h"

#include "events/meteor_save_context.h"
#include "imaging/convert.h"
#include "imaging/copy_fill.h"

bool RecreateGrayImage(uint64_t width, uint64_t height, Image* image) {
    if (!image) return false;
    // The old pixels are released before the new image is allocated, so the two do not occupy
    // memory together.
    image->Release();
    *image = Image(width, height, ImageFormatGray8);
    return image->data && image->width == width && image->height == height;
}

bool MakeRecalibrationGrayImage(const MeteorSaveContext&, const Image& event_image, Image* gray) {
    if (!gray || event_image.width == 0 || event_image.height == 0 || !event_image.data) return false;
    if (event_image.format != ImageFormatGray8 && event_image.format != ImageFormatBgr24) return false;
    // The sign is tested before the cast, since a negative stride would turn into a huge unsigned
    // number and pass.
    if (event_image.stride <= 0 || static_cast<uint64_t>(event_image.stride) < event_image.RowBytes()) return false;
    if (!RecreateGrayImage(event_image.width, event_image.height, gray)) return false;
    if (event_image.format == ImageFormatBgr24)
        BgrToGray(event_image.data, event_image.stride, event_image.width, event_image.height, gray->data,
                  gray->stride);
    else
        CopyPlane(event_image.data, event_image.stride, event_image.width, event_image.height, gray->data,
                  gray->stride);
    return true;
}

bool CopyRecalibrationMask(const MeteorSaveContext& context, int32_t camera_id, uint64_t width, uint64_t height,
                           Image* mask) {
    if (!mask || !context.masks) return true;
    // The shared pointer keeps this mask alive through the copy even if another one is published
    // meanwhile.
    const std::shared_ptr<const Image> published = context.masks->Get(camera_id);
    if (!published || !published->data) return true;
    // A mask of another size would not line up with the image's pixels, so it is a failure and not
    // treated as absent.
    if (published->format != ImageFormatGray8 || published->width != width || published->height != height ||
        published->stride < static_cast<int64_t>(published->width))
        return false;
    if (!RecreateGrayImage(width, height, mask)) return false;
    CopyPlane(published->data, published->stride, width, height, mask->data, mask->stride);
    return true;
}
