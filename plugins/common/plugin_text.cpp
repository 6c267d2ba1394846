/*
 * Finds option values by plain text search, escapes text for JSON and copies strings to the C
 * heap.
 */
#include "plugins/common/plugin_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

const char* FindOptionValue(const char* options, const char* key) {
    if (!options || !key) return nullptr;
    // The quotes belong to the search text, so looking for size does not stop inside "net_size".
    std::string needle = std::string("\"") + key + "\"";
    const char* found = std::strstr(options, needle.c_str());
    if (!found) return nullptr;
    const char* colon = std::strchr(found + needle.size(), ':');
    if (!colon) return nullptr;
    const char* value = colon + 1;
    while (*value == ' ' || *value == '\t' || *value == '\r' || *value == '\n') ++value;
    return value;
}

std::string JsonEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Read as unsigned, bytes of 0x80 and above fall outside the control range below and pass
    // through, which keeps UTF-8 sequences whole.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20) {
                    char code[8];
                    std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
                    out += code;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

char* PluginDupString(const std::string& text) {
    // It must be malloc, because PluginFreeString releases the text with free. The extra byte
    // holds the terminator.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}
