#pragma once
// What the libav camera reads from the options text of open.
#include <string>

// The lower transport of an RTSP source: the text's "rtsp_transport" value,
// "tcp" or "udp", or "tcp" when the text names none or is no JSON object.
// False (and `transport` untouched) for any other value.
bool ReadRtspTransport(const char* options, std::string& transport);

// The picture layout delivered to the host: the text's "pixel_format" value,
// "bgr" (BGR24, also when the text names none or is no JSON object) or
// "gray" (GRAY8, the luma straight from the scaler, for a host that reads
// nothing else). False (and `gray` untouched) for any other value.
bool ReadGrayOutput(const char* options, bool& gray);
