#include <gtest/gtest.h>

#include "capture/redact_url.h"

namespace {

TEST(RedactStreamUrl, HidesOnlyThePassword) {
    const std::pair<const char*, const char*> cases[] = {
        {"rtsp://admin:secret@10.0.0.5:554/stream", "rtsp://admin:***@10.0.0.5:554/stream"},
        {"rtsp://admin:p@ss:w@cam/x", "rtsp://admin:***@cam/x"},
        {"http://user@cam/live", "http://user@cam/live"},
        {"rtsp://cam/path?user=a:b@c", "rtsp://cam/path?user=a:b@c"},
        {"/dev/video0", "/dev/video0"},
        {"", ""},
        {"rtsp://:secret@cam", "rtsp://:***@cam"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(RedactStreamUrl(in), out) << in;
}

}  // namespace
