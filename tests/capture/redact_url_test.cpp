#include <gtest/gtest.h>

#include "capture/redact_url.h"

namespace {

TEST(RedactStreamUrl, HidesOnlyThePasswords) {
    const std::pair<const char*, const char*> cases[] = {
        {"rtsp://admin:secret@10.0.0.5:554/stream", "rtsp://admin:***@10.0.0.5:554/stream"},
        {"rtsp://admin:p@ss:w@cam/x", "rtsp://admin:***@cam/x"},
        {"http://user@cam/live", "http://user@cam/live"},
        {"http://h:554/x", "http://h:554/x"},
        {"rtsp://cam/path?user=a:b@c", "rtsp://cam/path?user=a:b@c"},
        {"/dev/video0", "/dev/video0"},
        {"", ""},
        {"no url", "no url"},
        {"rtsp://:secret@cam", "rtsp://:***@cam"},
        // every URL of a longer text, each ending at a blank or a quote
        {"a rtsp://u:p@h b http://v:q@i", "a rtsp://u:***@h b http://v:***@i"},
        {"{\"device\": \"rtsp://u:p@h\", \"x\": \"@\"}", "{\"device\": \"rtsp://u:***@h\", \"x\": \"@\"}"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(RedactStreamUrl(in), out) << in;
}

}  // namespace
