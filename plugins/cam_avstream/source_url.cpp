/*
 * Sorts source texts by their prefix and rewrites the scheme or the password with plain string
 * searches, without parsing a whole URL. Only IsRegularFileSource looks at the file system.
 */
#include "plugins/cam_avstream/source_url.h"

#include <cctype>
#include <filesystem>
#include <system_error>

namespace {

// Only the text is lowered, so the prefix must be given in lower case.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= text.size()) return false;
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool IsNetworkSource(const std::string& source) {
    for (const char* prefix : {"rtsp://", "rtsps://", "rtmp://", "http://", "https://"})
        if (StartsWithNoCase(source, prefix)) return true;
    return false;
}

bool IsRegularFileSource(const std::string& source) {
    const std::string path = StartsWithNoCase(source, "file:") ? source.substr(5) : source;
    // With an error code, a failed lookup gives false instead of an exception.
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::u8path(path), ec);
}

bool IsRtspSource(const std::string& source) {
    return StartsWithNoCase(source, "rtsp://") || StartsWithNoCase(source, "rtsps://");
}

std::string NormalizeSourceScheme(const std::string& source) {
    if (!IsNetworkSource(source)) return source;
    std::string out = source;
    // Found for certain, as each prefix IsNetworkSource accepts contains it.
    size_t end = out.find("://");
    for (size_t i = 0; i < end; ++i) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    return out;
}

std::string RedactSourceUrl(const std::string& source) {
    size_t scheme = source.find("://");
    if (scheme == std::string::npos) return source;
    size_t authority = scheme + 3;
    // Ending the search here keeps an '@' in the path or query from being taken for the end of the
    // credentials.
    size_t authority_end = source.find_first_of("/?#", authority);
    if (authority_end == std::string::npos) authority_end = source.size();
    // The last '@' of the authority ends the credentials (a password may hold '@').
    size_t at = source.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
    if (at == std::string::npos || at < authority) return source;
    // The first colon ends the user name, so "user:a@b@cam" becomes "user:***@cam". A colon after
    // the '@' belongs to the port, and then there is no password to hide.
    size_t colon = source.find(':', authority);
    if (colon == std::string::npos || colon > at) return source;
    return source.substr(0, colon + 1) + "***" + source.substr(at);
}

const char* SourceProtocolWhitelist(bool network) {
    return network ? "http,https,tls,tcp,udp,rtp,srtp,rtsp,rtsps,rtmp,rtmps,rtmpt,rtmpts,httpproxy,crypto" : "file";
}
