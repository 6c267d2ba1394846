/*
 * Builds and recognises media subtype GUIDs that carry a four-character code in data1, and formats
 * codes and GUIDs as text.
 */
#include "plugins/wincam_common/media_guid.h"

#include <cstdio>

namespace {
constexpr uint8_t kFourccBase[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
}

MediaGuid FourccGuid(uint32_t code) {
    MediaGuid g;
    g.data1 = code;
    g.data2 = 0x0000;
    g.data3 = 0x0010;
    std::memcpy(g.data4, kFourccBase, 8);
    return g;
}

bool IsFourccGuid(const MediaGuid& guid) {
    // data1 is not examined, so any code passes, printable or not.
    return guid.data2 == 0 && guid.data3 == 0x0010 && std::memcmp(guid.data4, kFourccBase, 8) == 0;
}

std::string FourccText(uint32_t code) {
    std::string s(4, ' ');
    // The lowest byte comes first: 0x32595559 gives "YUY2".
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((code >> (8 * i)) & 0xFF);
    return s;
}

std::string GuidText(const MediaGuid& g) {
    char buf[40];
    // The text takes 38 characters plus the terminator, which fits the buffer.
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(g.data1),
                  static_cast<unsigned>(g.data2), static_cast<unsigned>(g.data3), g.data4[0], g.data4[1], g.data4[2],
                  g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return buf;
}
