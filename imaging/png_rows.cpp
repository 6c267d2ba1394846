/*
 * Builds a PNG in memory. EncodePngByRows writes the header chunk, then brings each row into grey
 * or RGB order, lets FilterRow choose its filter and feeds the result to one zlib stream whose
 * output fills IDAT chunks. OpenChunk begins a chunk and CloseChunk must finish it before the next
 * begins, as length and CRC are computed from the bytes appended between. Failures return an empty
 * vector.
 */
#include "imaging/png_rows.h"

#include "imaging/image.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

void PutBig32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.insert(out.end(), b, b + 4);
}

// Length, type and data are in `out` from `start`; the CRC covers type and data.
void CloseChunk(std::vector<uint8_t>& out, size_t start) {
    // The 8 bytes taken off are the length field and the type. The length, big-endian, then
    // overwrites the zero that OpenChunk left as a placeholder.
    const size_t length = out.size() - start - 8;
    for (int i = 0; i < 4; ++i) out[start + i] = uint8_t(length >> (24 - 8 * i));
    PutBig32(out, uint32_t(crc32(0, out.data() + start + 4, uInt(length + 4))));
}

// Returns an offset rather than a pointer, because appending data may reallocate out.
size_t OpenChunk(std::vector<uint8_t>& out, const char* type) {
    const size_t start = out.size();
    PutBig32(out, 0);
    out.insert(out.end(), type, type + 4);
    return start;
}

// Picks the neighbour (left, above, upper left) nearest to a + b - c, ties going to a, then b.
// Decoders use the same order, so it must stay. For 10, 20, 15 the estimate is 15 and c wins at
// distance 0.
uint8_t Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

// Writes the five filtered forms of `row` and returns the one whose bytes,
// read as signed, sum smallest (the usual heuristic).
const uint8_t* FilterRow(const uint8_t* row, const uint8_t* prior, size_t bytes, int bpp, uint8_t* forms) {
    const uint8_t* best = nullptr;
    uint64_t bestSum = UINT64_MAX;
    for (int f = 0; f < 5; ++f) {
        uint8_t* d = forms + f * (bytes + 1);
        d[0] = uint8_t(f);
        uint64_t sum = 0;
        for (size_t i = 0; i < bytes; ++i) {
            // Neighbours outside the picture count as 0; bpp steps back one whole pixel, so a and
            // c belong to the same channel as the current byte.
            const int a = i >= size_t(bpp) ? row[i - bpp] : 0;
            const int b = prior ? prior[i] : 0;
            const int c = prior && i >= size_t(bpp) ? prior[i - bpp] : 0;
            int predicted = 0;
            if (f == 1) predicted = a;
            if (f == 2) predicted = b;
            if (f == 3) predicted = (a + b) / 2;
            if (f == 4) predicted = Paeth(a, b, c);
            // Wraps modulo 256, which a decoder undoes by adding modulo 256: 5 - 250 is stored as
            // 11.
            const uint8_t v = uint8_t(row[i] - predicted);
            d[i + 1] = v;
            sum += uint64_t(std::abs(int(int8_t(v))));
        }
        if (sum < bestSum) bestSum = sum, best = d;
    }
    return best;
}

}  // namespace

std::vector<uint8_t> EncodePngByRows(const uint8_t* pixels, ptrdiff_t stride, size_t width, size_t height,
                                     int32_t format, int32_t level) {
    int channels = 0;
    if (format == ImageFormatGray8) channels = 1;
    if (format == ImageFormatBgr24 || format == ImageFormatRgb24) channels = 3;
    // The width limit keeps 3 x width + 1 within zlib's 32-bit input count.
    if (!pixels || channels == 0 || width == 0 || height == 0 || width > 0x7FFFFFFF / 4 || height > 0x7FFFFFFF)
        return {};
    const size_t bytes = width * size_t(channels);

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    size_t chunk = OpenChunk(out, "IHDR");
    PutBig32(out, uint32_t(width));
    PutBig32(out, uint32_t(height));
    const uint8_t colour = channels == 1 ? 0 : 2;
    const uint8_t rest[5] = {8, colour, 0, 0, 0};
    out.insert(out.end(), rest, rest + 5);
    CloseChunk(out, chunk);

    z_stream z{};
    // Run-length matches only: on filtered camera pictures they deflate about
    // as small as the full match search, at a third of its time or less.
    if (deflateInit2(&z, std::clamp(level, 1, 9), Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) return {};
    // Two rows in RGB order (this and the one above) and the five filtered forms.
    std::vector<uint8_t> rows(2 * bytes);
    std::vector<uint8_t> forms(5 * (bytes + 1));
    std::vector<uint8_t> buffer(1 << 16);
    chunk = OpenChunk(out, "IDAT");
    bool ok = true;
    // One pass more than there are rows: the last brings no input and finishes the stream.
    for (size_t y = 0; y <= height && ok; ++y) {
        const bool last = y == height;
        if (!last) {
            const uint8_t* source = pixels + ptrdiff_t(y) * stride;
            uint8_t* row = rows.data() + (y & 1) * bytes;
            if (format == ImageFormatBgr24) {
                for (size_t x = 0; x < width; ++x) {
                    row[3 * x] = source[3 * x + 2];
                    row[3 * x + 1] = source[3 * x + 1];
                    row[3 * x + 2] = source[3 * x];
                }
            } else {
                std::memcpy(row, source, bytes);
            }
            // Filters predict from unfiltered bytes, so the two halves of rows alternate: one
            // takes the current row while the other still holds the row above.
            const uint8_t* prior = y > 0 ? rows.data() + ((y - 1) & 1) * bytes : nullptr;
            const uint8_t* filtered = FilterRow(row, prior, bytes, channels, forms.data());
            z.next_in = const_cast<uint8_t*>(filtered);
            z.avail_in = uInt(bytes + 1);
        }
        int rc = Z_OK;
        // A full buffer means deflate may hold more output, so it is called again. Z_BUF_ERROR is
        // let through: it reports that an exactly filled buffer had nothing left behind it.
        do {
            z.next_out = buffer.data();
            z.avail_out = uInt(buffer.size());
            rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            if (rc == Z_STREAM_ERROR) ok = false;
            out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
            // A new IDAT chunk every megabyte or so keeps each chunk's CRC pass short.
            if (out.size() - chunk > (1u << 20)) {
                CloseChunk(out, chunk);
                chunk = OpenChunk(out, "IDAT");
            }
        } while (ok && (last ? rc != Z_STREAM_END : z.avail_out == 0));
    }
    // deflateEnd stands first in the expression so that its memory is freed even after an error.
    ok = deflateEnd(&z) == Z_OK && ok;
    if (!ok) return {};
    CloseChunk(out, chunk);
    CloseChunk(out, OpenChunk(out, "IEND"));
    return out;
}
