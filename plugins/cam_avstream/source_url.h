#pragma once
// What the libav camera reads from a source text before opening it.
#include <string>

// Begins with rtsp://, rtsps://, rtmp://, http:// or https://, in any case.
bool IsNetworkSource(const std::string& source);

// A local source (a path, or "file:" and a path) that names a regular file;
// pipes, devices and folders are not, nor is a missing path.
bool IsRegularFileSource(const std::string& source);

// Begins with rtsp:// or rtsps://, in any case.
bool IsRtspSource(const std::string& source);

// The source with its scheme in lower case (libav looks protocols up by exact
// name); other sources unchanged.
std::string NormalizeSourceScheme(const std::string& source);

// The URL with the password of "user:password@" replaced by "***", for logs.
std::string RedactSourceUrl(const std::string& source);

// Protocols an input may use: the streaming ones for network sources, only
// local files for everything else.
const char* SourceProtocolWhitelist(bool network);
