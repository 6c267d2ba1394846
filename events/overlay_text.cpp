/*
 * Builds the event caption and blends it into the bottom of an image. OverlayText formats the
 * string; DrawOverlayText decodes it to code points, lays the glyphs out in a separate coverage
 * band, then composites that band over the pixels. The band is finished before any pixel changes,
 * because the outline of a pixel depends on its neighbours' coverage. The font is shared by all
 * calls and loaded on first use; without it nothing is drawn.
 */
#include "events/overlay_text.h"

#include <cmath>
#include <ctime>
#include <fstream>
#include <iterator>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <stb/stb_truetype.h>

#include "records/app_config.h"

namespace {

struct OverlayFont {
    // stbtt_fontinfo keeps a pointer into this buffer, so the bytes must outlive `info` and must
    // not be reallocated after stbtt_InitFont.
    std::vector<unsigned char> bytes;
    stbtt_fontinfo info{};
    bool loaded = false;
};

void LoadOverlayFont(OverlayFont& font) {
    std::ifstream in(OverlayFontPath(), std::ios::binary);
    if (in) font.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // An empty buffer, from a missing or unreadable file, becomes offset -1, so stb_truetype is
    // never handed data that is not there.
    const int offset = font.bytes.empty() ? -1 : stbtt_GetFontOffsetForIndex(font.bytes.data(), 0);
    if (offset < 0 || !stbtt_InitFont(&font.info, font.bytes.data(), offset)) {
        font.bytes.clear();
        font.bytes.shrink_to_fit();
        return;
    }
    font.loaded = true;
}

// Initialisation of the function-local static makes other threads wait for the first one. A failed
// load is kept too, so the file is not tried again until the process restarts.
const OverlayFont& Font() {
    // Loaded once for the process, whichever thread draws first.
    static const OverlayFont font = [] {
        OverlayFont f;
        LoadOverlayFont(f);
        return f;
    }();
    return font;
}

int Nearest(float v) {
    return static_cast<int>(std::lround(v));
}

std::tm LocalTime(std::time_t t) {
    std::tm out{};
    // localtime_r fills the caller's struct, so threads do not share a result buffer; it returns
    // null when the year does not fit in std::tm.
    if (!localtime_r(&t, &out)) throw fmt::format_error("time_t value out of range");
    return out;
}

}  // namespace

const char* OverlayFontPath() {
    return "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";
}

std::string OverlayText(const AppConfig* config, const std::string& tag, double t) {
    double whole = std::trunc(t);
    // Rounding can reach a full second: 12.9996 gives 12 and 1000 ms, which must carry to 13 and
    // 000 or the field would show four digits.
    long long ms = std::llround((t - whole) * 1000.0);
    if (ms >= 1000) {
        ms -= 1000;
        whole += 1.0;
    }
    // A time before 1970 has a negative fraction, for example -0.25 gives -250, which is shown as
    // 000.
    if (ms < 0) ms = 0;
    std::string text = config ? config->station.name : std::string();
    // Blanks are added only after text that is already there, so a missing station name or tag
    // leaves no leading or double space.
    if (!tag.empty()) {
        if (!text.empty()) text += ' ';
        text += tag;
    }
    if (!text.empty()) text += ' ';
    // Checked before the cast, since converting a NaN or a double beyond the 64-bit range to an
    // integer is undefined; 9.2e18 lies just below 2^63.
    if (!std::isfinite(whole) || std::fabs(whole) > 9.2e18) throw fmt::format_error("time_t value out of range");
    const std::tm local = LocalTime(static_cast<std::time_t>(whole));
    text += fmt::format("{:%Y-%m-%d %H:%M:%S}.{:03d}", local, static_cast<int>(ms));
    return text;
}

std::vector<uint32_t> DecodeUtf8(const char* text) {
    std::vector<uint32_t> out;
    if (!text) return out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            out.push_back(lead);
            ++p;
            continue;
        }
        int need = 0;
        uint32_t value = 0;
        // The lead byte's high bits give the number of continuation bytes, and its remaining low
        // bits start the value.
        if ((lead & 0xE0) == 0xC0) {
            need = 1;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            need = 2;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            need = 3;
            value = lead & 0x07;
        } else {
            ++p;  // stray continuation byte or 11111xxx
            continue;
        }
        ++p;
        bool complete = true;
        for (int i = 0; i < need; ++i) {
            // The offending byte is not consumed, so E6 41 drops the broken sequence but still
            // yields 'A', and the scan cannot run past the terminator.
            if ((*p & 0xC0) != 0x80) {  // also the terminating NUL: re-read as a lead byte
                complete = false;
                break;
            }
            // Each continuation byte adds six bits: E6 B5 81 goes 6, then 6 * 64 + 53 = 437, then
            // 437 * 64 + 1 = 27969, which is U+6D41.
            value = value * 64 + (*p & 0x3F);
            ++p;
        }
        if (complete) out.push_back(value);
    }
    return out;
}

bool DrawOverlayText(uint8_t* pixels, int stride, int width, int height, int channels, const char* text) {
    if (!pixels || !text || !*text || width < 1 || height < 1 || stride < 1 || (channels != 1 && channels != 3))
        return false;
    const OverlayFont& font = Font();
    if (!font.loaded) return false;
    const std::vector<uint32_t> codes = DecodeUtf8(text);
    if (codes.empty()) return false;

    // Text height follows the image between 14 and 40 pixels: 1080 rows give 30, fewer than 504
    // give 14, more than 1440 give 40.
    float px = static_cast<float>(height) / 36.0f;
    if (px <= 14.0f) px = 14.0f;
    if (px > 40.0f) px = 40.0f;
    const float scale = stbtt_ScaleForPixelHeight(&font.info, px);
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&font.info, &ascent, &descent, &gap);
    const int pad = std::max(4, height / 60);
    // The descent is normally negative in font units, so adding it lifts the baseline and leaves
    // tails such as that of 'g' above the padding.
    const int baseline = height - pad + Nearest(static_cast<float>(descent) * scale);
    // For 1080 rows the padding is 18 and the band 18 + 4 + 48 = 70 rows, starting at row 1010.
    // The cap at the image height keeps bandTop from going negative.
    const int bh = std::min(height, pad + 4 + Nearest(px * 1.6f));
    const int bandTop = height - bh;

    std::vector<uint8_t> band(static_cast<size_t>(width) * static_cast<size_t>(bh), 0);
    std::vector<uint8_t> glyph;
    float pen = static_cast<float>(pad);
    const float limit = static_cast<float>(width - pad);
    for (const uint32_t code : codes) {
        const int index = stbtt_FindGlyphIndex(&font.info, static_cast<int>(code));  // 0 when missing
        int advance = 0, lsb = 0;
        stbtt_GetGlyphHMetrics(&font.info, index, &advance, &lsb);
        const float next = pen + static_cast<float>(advance) * scale;
        // One line only: the first glyph whose advance would cross the right margin ends the
        // layout, and the rest of the text is cut off.
        if (next > limit) break;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        // Glyphs without an outline, such as the space, have no box and only move the pen.
        if (stbtt_GetGlyphBox(&font.info, index, &x0, &y0, &x1, &y1)) {
            // Font y points up and image y points down, hence the negated y values. Floor and ceil
            // round outwards so the bitmap covers the whole scaled box.
            const int left = static_cast<int>(std::floor(x0 * scale));
            const int top = static_cast<int>(std::floor(-y1 * scale));
            const int gw = static_cast<int>(std::ceil(x1 * scale)) - left;
            const int gh = static_cast<int>(std::ceil(-y0 * scale)) - top;
            if (gw >= 1 && gh >= 1) {
                glyph.assign(static_cast<size_t>(gw) * static_cast<size_t>(gh), 0);
                stbtt_MakeGlyphBitmap(&font.info, glyph.data(), gw, gh, gw, scale, scale, index);
                const int ox = Nearest(pen) + left;
                const int oy = baseline - bandTop + top;
                for (int gy = 0; gy < gh; ++gy) {
                    const int by = oy + gy;
                    if (by < 0 || by >= bh) continue;
                    for (int gx = 0; gx < gw; ++gx) {
                        const int bx = ox + gx;
                        if (bx < 0 || bx >= width) continue;
                        uint8_t& cell = band[static_cast<size_t>(by) * width + bx];
                        // Boxes of neighbouring glyphs may overlap; taking the larger coverage
                        // keeps a later glyph's empty corner from erasing an earlier stroke.
                        cell = std::max(cell, glyph[static_cast<size_t>(gy) * gw + gx]);
                    }
                }
            }
        }
        pen = next;
    }

    for (int by = 0; by < bh; ++by) {
        const int y = bandTop + by;
        if (y < 0 || y >= height) continue;
        uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const int a = band[static_cast<size_t>(by) * width + x];
            // `a` is the pixel's own coverage and `o` the largest in its 3x3 neighbourhood, which
            // widens the text by one pixel for the outline. The search stops at 255 because
            // nothing can exceed it.
            int o = a;
            if (a != 255) {
                for (int ny = std::max(0, by - 1); ny <= std::min(bh - 1, by + 1) && o != 255; ++ny)
                    for (int nx = std::max(0, x - 1); nx <= std::min(width - 1, x + 1); ++nx) {
                        o = std::max<int>(o, band[static_cast<size_t>(ny) * width + nx]);
                        if (o == 255) break;
                    }
            }
            if (o == 0) continue;
            uint8_t* px8 = row + static_cast<ptrdiff_t>(x) * channels;
            for (int c = 0; c < channels; ++c) {
                const int v = px8[c];
                // Darken by `o` first, then blend white by `a`. A value of 200 becomes 0 with o =
                // 255 and a = 0, 99 with o = 128 and a = 0, and 255 when a = 255.
                px8[c] = static_cast<uint8_t>(((v * (255 - o) / 255) * (255 - a) + 255 * a) / 255);
            }
        }
    }
    return true;
}

void DrawOverlayTextOnImage(Image& image, const std::string& text) {
    if (!image.data || text.empty()) return;
    int channels = 0;
    if (image.format == ImageFormatGray8)
        channels = 1;
    else if (image.format == ImageFormatBgr24)
        channels = 3;
    else
        return;
    // The result is dropped on purpose of the void interface: an image whose caption cannot be
    // drawn simply stays as it was.
    DrawOverlayText(image.data, static_cast<int>(image.stride), static_cast<int>(image.width),
                    static_cast<int>(image.height), channels, text.c_str());
}
