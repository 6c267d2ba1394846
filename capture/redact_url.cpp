#include "capture/redact_url.h"

std::string RedactStreamUrl(const std::string& text) {
    std::string out;
    size_t from = 0;
    for (size_t scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", scheme + 3)) {
        const size_t authority = scheme + 3;
        // Inside a longer text a URL also ends at a quote or a blank.
        size_t end = text.find_first_of("/?#\"' \t\r\n", authority);
        if (end == std::string::npos) end = text.size();
        const size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
        if (at == std::string::npos || at < authority) continue;
        const size_t colon = text.find(':', authority);
        if (colon == std::string::npos || colon > at) continue;
        out.append(text, from, colon + 1 - from);
        out += "***";
        from = at;
    }
    out.append(text, from, std::string::npos);
    return out;
}
