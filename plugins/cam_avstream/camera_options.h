#pragma once
// What the libav camera reads from the options text of open.
#include <string>

// The lower transport of an RTSP source: the text's "rtsp_transport" value,
// "tcp" or "udp", or "tcp" when the text names none or is no JSON object.
// False (and `transport` untouched) for any other value.
bool ReadRtspTransport(const char* options, std::string& transport);
