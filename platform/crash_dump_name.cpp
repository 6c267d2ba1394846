/*
 * Builds the dump name straight into the caller's buffer with two small appenders that share one
 * write position, so no heap or stdio call is needed. Both stop one byte before the end, which
 * keeps room for the final NUL; a short buffer gives a cut name.
 */
#include "platform/crash_handler.h"

namespace platform {

namespace {

// Appends `value` zero-padded to `width` digits.
void PutNumber(char* out, size_t size, size_t* pos, long value, int width) {
    char digits[24];
    int n = 0;
    if (value < 0) value = 0;
    // Digits come lowest first: 7 at width 2 is stored as '7', '0' and copied out backwards as 07.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 20);
    while (n < width) digits[n++] = '0';
    while (n > 0 && *pos + 1 < size) out[(*pos)++] = digits[--n];
}

void PutText(char* out, size_t size, size_t* pos, const char* text) {
    while (*text && *pos + 1 < size) out[(*pos)++] = *text++;
}

}  // namespace

void FormatCrashDumpName(const std::tm& t, int counter, char* out, size_t size) {
    if (!out || size == 0) return;
    size_t pos = 0;
    PutNumber(out, size, &pos, t.tm_year + 1900L, 4);
    PutNumber(out, size, &pos, t.tm_mon + 1L, 2);
    PutNumber(out, size, &pos, t.tm_mday, 2);
    PutText(out, size, &pos, "-");
    PutNumber(out, size, &pos, t.tm_hour, 2);
    PutNumber(out, size, &pos, t.tm_min, 2);
    PutNumber(out, size, &pos, t.tm_sec, 2);
    if (counter > 0) {
        PutText(out, size, &pos, "-");
        PutNumber(out, size, &pos, counter, 1);
    }
    PutText(out, size, &pos, ".dmp");
    out[pos] = '\0';
}

}  // namespace platform
