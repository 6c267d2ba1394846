// Gray pictures through the luma table against the scaler's own gray of the
// same picture: the same bytes for every layout and range a camera decodes,
// and only the luma whatever colour matrix the picture names.
#include <random>

#include <gtest/gtest.h>

#include "plugins/cam_avstream/luma_levels.h"
#include "plugins/libav_common/picture_colour.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Returns a frame the caller frees with av_frame_free, or nullptr if its buffers can't be
// allocated. The fixed seed makes the noise repeatable, and it fills each row to its full
// linesize, so padding mistaken for pixels changes the result.
AVFrame* NoisePicture(AVPixelFormat format, int w, int h, unsigned seed) {
    AVFrame* picture = av_frame_alloc();
    picture->format = format;
    picture->width = w;
    picture->height = h;
    if (av_frame_get_buffer(picture, 0) < 0) {
        av_frame_free(&picture);
        return nullptr;
    }
    std::mt19937 random(seed);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    for (int p = 0; p < av_pix_fmt_count_planes(format); ++p) {
        // Only planes 1 and 2 can hold fewer rows; luma and an alpha plane keep the full height.
        // The shift rounds up, so an odd height still gets its last chroma row.
        const int rows = p == 1 || p == 2 ? AV_CEIL_RSHIFT(h, desc->log2_chroma_h) : h;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < picture->linesize[p]; ++x)
                picture->data[p][y * picture->linesize[p] + x] = static_cast<uint8_t>(random());
    }
    return picture;
}

// Any failure gives an empty vector, which the test catches by comparing sizes before it compares
// bytes.
std::vector<uint8_t> ScalerGray(const AVFrame& picture, AVPixelFormat format, bool full_range) {
    const int w = picture.width, h = picture.height;
    SwsContext* scaler = sws_getContext(w, h, format, w, h, AV_PIX_FMT_GRAY8, SWS_BILINEAR, nullptr, nullptr, nullptr);
    std::vector<uint8_t> gray;
    if (!scaler) return gray;
    ScalerColour colour;
    ApplyScalerColour(colour, scaler, picture.colorspace, full_range);
    // The rows are packed, so the stride is the width itself and w * h bytes hold the whole
    // picture. av_malloc aligns the memory for libswscale's vector code.
    auto* out = static_cast<uint8_t*>(av_malloc(size_t(w) * size_t(h)));
    uint8_t* dst[4] = {out, nullptr, nullptr, nullptr};
    const int stride[4] = {w, 0, 0, 0};
    if (sws_scale(scaler, picture.data, picture.linesize, 0, h, dst, stride) > 0) gray.assign(out, out + w * h);
    av_free(out);
    sws_freeContext(scaler);
    return gray;
}

}  // namespace

TEST(LumaLevels, GrayMatchesTheScalerForEveryLayoutAndRange) {
    struct Size {
        int w, h;
    };
    for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P, AV_PIX_FMT_NV12,
                                 AV_PIX_FMT_NV21, AV_PIX_FMT_YUV411P, AV_PIX_FMT_GRAY8, AV_PIX_FMT_YUVA420P}) {
        for (bool full_range : {false, true}) {
            // The width 102 is 6 * 16 + 6, so its rows end in a partial group of 16 pixels, unlike
            // 1280 and 64.
            for (Size size : {Size{1280, 720}, Size{64, 48}, Size{102, 30}}) {
                SCOPED_TRACE(std::string(av_get_pix_fmt_name(format)) + (full_range ? " full " : " limited ") +
                             std::to_string(size.w) + "x" + std::to_string(size.h));
                // The range is not part of the seed, so the limited and full runs of a format and
                // size map identical samples.
                AVFrame* picture = NoisePicture(format, size.w, size.h, unsigned(size.w + format));
                ASSERT_NE(picture, nullptr);
                // Taken while the colour matrix is still unspecified; naming one first would
                // change the reference.
                const std::vector<uint8_t> expected = ScalerGray(*picture, format, full_range);
                ASSERT_EQ(expected.size(), size_t(size.w) * size_t(size.h));
                // A matrix change would mix the colours into the gray.
                picture->colorspace = AVCOL_SPC_BT709;
                LumaLevels levels;
                LearnLumaLevels(levels, format, full_range, size.w);
                ASSERT_TRUE(levels.usable);
                // The 16 bytes past the picture are cut off before the comparison, so whatever
                // lands there doesn't count.
                std::vector<uint8_t> gray(expected.size() + 16, 0);
                MapLumaLevels(levels, *picture, gray.data(), size.w);
                gray.resize(expected.size());
                EXPECT_EQ(gray, expected);
                av_frame_free(&picture);
            }
        }
    }
}

// Layouts without a plain luma plane stay with the scaler.
TEST(LumaLevels, PackedAndDeepLayoutsAreLeftToTheScaler) {
    // Two of these interleave luma with chroma, and the others hold BGR, two-byte samples, palette
    // indices or a hardware surface: none has a plane of one luma byte per pixel.
    for (AVPixelFormat format : {AV_PIX_FMT_YUYV422, AV_PIX_FMT_UYVY422, AV_PIX_FMT_BGR24, AV_PIX_FMT_YUV420P10LE,
                                 AV_PIX_FMT_PAL8, AV_PIX_FMT_VAAPI})
        EXPECT_FALSE(HasLumaPlane(format)) << av_get_pix_fmt_name(format);
}
