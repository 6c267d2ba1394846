/*
 * Turns a camera's name into text that can stand as one component of a file name. The name is
 * walked once from left to right: ASCII bytes are judged one at a time, other bytes go through the
 * UTF-8 check, and the result is trimmed before it is compared with the device names.
 */
#include "events/camera_name.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// Length of the well-formed UTF-8 sequence starting at i, or 0.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = b(i);
    size_t n = 0;
    // Some leads narrow the range of the second byte: E0 and F0 would otherwise admit overlong
    // forms, ED surrogates, and F4 values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        n = 2;
    else if (lead == 0xE0)
        n = 3, lo = 0xA0;
    else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
        n = 3;
    else if (lead == 0xED)
        n = 3, hi = 0x9F;
    else if (lead == 0xF0)
        n = 4, lo = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3)
        n = 4;
    else if (lead == 0xF4)
        n = 4, hi = 0x8F;
    else
        return 0;
    if (i + n > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

}  // namespace

bool IsReservedDeviceName(std::string_view text) {
    std::string head(text.substr(0, text.find('.')));
    for (char& c : head)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (head == "CON" || head == "PRN" || head == "AUX" || head == "NUL") return true;
    return head.size() == 4 && (head.compare(0, 3, "COM") == 0 || head.compare(0, 3, "LPT") == 0) && head[3] >= '1' &&
           head[3] <= '9';
}

std::string SanitizeCameraName(std::string_view name) {
    std::string out;
    out.reserve(std::min(name.size(), kMaxCameraNameBytes) + 1);
    for (size_t i = 0; i < name.size() && out.size() < kMaxCameraNameBytes;) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            out += (c < 0x20 || std::strchr("\"*/:<>?\\|", c)) ? '_' : static_cast<char>(c);
            ++i;
            continue;
        }
        const size_t n = Utf8SequenceLength(name, i);
        // With 99 bytes written, a two-byte sequence no longer fits and the name ends there.
        if (n > 0 && out.size() + n > kMaxCameraNameBytes) break;
        // Only one byte is replaced, so the next is judged afresh: C3 followed by 'a' gives "_a".
        if (n == 0) {
            out += '_';
            ++i;
        } else {
            out.append(name.substr(i, n));
            i += n;
        }
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    if (out.empty()) return "camera";
    // Tested after the trim, which can expose a device name: "COM1 " becomes "COM1" and then
    // "_COM1".
    if (IsReservedDeviceName(out)) out.insert(out.begin(), '_');
    return out;
}
