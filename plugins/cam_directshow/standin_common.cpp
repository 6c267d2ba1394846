/*
 * Gives the camera code a lookup for values in option text, JSON string escaping, and a
 * printf-style log that goes to one installed hook. The hook and its user pointer are shared
 * globals; until a hook is set, log calls return without formatting.
 */
#include "plugins/cam_directshow/standin_common.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
StandinLogHook g_hook = nullptr;
void* g_user = nullptr;
}  // namespace

void StandinSetLog(StandinLogHook hook, void* user) {
  g_hook = hook;
  g_user = user;
}

// Searches the text instead of parsing it: the first quoted match of the key wins. For {"fps": 30}
// and fps the result points at 30} inside the caller's buffer, so it lives only as long as that
// buffer.
const char* FindOptionValue(const char* options, const char* key) {
  if (!options || !key) return nullptr;
  std::string needle = std::string("\"") + key + "\"";
  const char* at = std::strstr(options, needle.c_str());
  if (!at) return nullptr;
  const char* colon = std::strchr(at + needle.size(), ':');
  if (!colon) return nullptr;
  ++colon;
  while (*colon == ' ' || *colon == '\t' || *colon == '\r' || *colon == '\n') ++colon;
  return colon;
}

std::string JsonEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Unsigned, so UTF-8 bytes from 0x80 up stay above the 0x20 test and are copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

void PluginLogPrint(int level, const char* format, ...) {
  if (!g_hook) return;
  char buf[512];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 511 characters plus the terminator.
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  g_hook(g_user, level, buf);
}
