/*
 * Turns a picture file or a meteor's frame snapshots into an Rgb24 image and puts it in the list's
 * preview texture. Both sources end in UploadPreviewTexture, which takes no other format.
 */
#include "ui/meteor_list/meteor_preview.h"

#include "records/frame_bundle.h"
#include "imaging/image_helpers.h"
#include "imaging/pixel_ops.h"
#include "ui/meteor_list/meteor_list_state.h"
#include "ui/texture_upload.h"

bool StackMeteorFrames(const Simd::Motion::Detector::Meteor& meteor, Image& out) {
    out.Release();
    out = Image();
    Image stack;
    for (const auto& frame : meteor.frames) {
        if (!frame) continue;
        const Image& source = frame->color ? *frame->color : frame->image;
        if (source.data == nullptr || source.width == 0 || source.height == 0) continue;
        // The first usable frame becomes the base, and sets the size and format the others must
        // match.
        if (stack.Empty()) {
            stack = CopyImage(source);
            continue;
        }
        // The operation below walks both buffers with one width and height, so a smaller source
        // would be read past its end.
        if (source.width != stack.width || source.height != stack.height || source.format != stack.format) continue;
        // Works in place on bytes, each channel by itself: pixels (10, 200, 30) and (50, 100, 30)
        // give (50, 200, 30).
        BinaryOperation(stack.data, static_cast<size_t>(stack.stride), source.data, static_cast<size_t>(source.stride),
                        stack.RowBytes(), stack.height, BinaryOp::Maximum, stack.data,
                        static_cast<size_t>(stack.stride));
    }
    if (stack.Empty()) return false;
    if (stack.format == ImageFormatRgb24) {
        out = std::move(stack);
        return true;
    }
    return ConvertImage(stack, ImageFormatRgb24, out) && !out.Empty();
}

bool UploadPreviewTexture(MeteorListState& state, const Image& image) {
    if (image.Empty() || image.format != ImageFormatRgb24) return false;
    // The texture name goes by address, so the upload can fill it in.
    return UploadTexture(&state.preview_texture, image.data, static_cast<int>(image.width),
                         static_cast<int>(image.height), static_cast<int>(image.stride));
}

bool LoadPreviewPicture(const std::string& path, MeteorListState& state, int32_t& width, int32_t& height) {
    Image bgr;
    if (!LoadImageFile(path, ImageFormatBgr24, bgr) || bgr.Empty()) return false;
    Image rgb;
    if (!ConvertImage(bgr, ImageFormatRgb24, rgb) || rgb.Empty()) return false;
    width = static_cast<int32_t>(rgb.width);
    height = static_cast<int32_t>(rgb.height);
    return UploadPreviewTexture(state, rgb);
}
