// The libav camera over RTSP, as most network cameras are read, against the
// loopback RTSP server of the tests; loaded as the real library by the
// plug-in manager.
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frame_recorder.h"
#include "tests/support/log_capture.h"
#include "tests/support/rtsp_test_server.h"
#include "tests/support/temp_dir.h"
#include "video_fixtures.h"

using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr int kWidth = 160, kHeight = 120;

class RtspCamera : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(plugin_.ctx, nullptr); }

    // `frames` pictures at 25 fps, a key frame every second.
    std::string MakeMedia(int frames) {
        const std::string path = dir_ / "night.mp4";
        MakeVideo(path, kWidth, kHeight, frames, "25",
                  {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-bf", "2", "-pix_fmt", "yuv420p"});
        return path;
    }
    std::string Error() { return plugin_.Error(); }
    bool Logged(const std::string& line) { return !log_.With("info|[cam_avstream] " + line).empty(); }
    bool Start(const std::string& url, const std::string& options, Frames& frames) {
        return api_->open(ctx_, url.c_str(), 640, 480, 25, options.c_str()) == PLUGIN_OK &&
               api_->start(ctx_, Frames::OnFrame, &frames) == PLUGIN_OK;
    }

    LogCapture log_;
    TempDir dir_;
    LibavPlugin<CameraPluginApi> plugin_;
    const CameraPluginApi* api_ = plugin_.api;
    void*& ctx_ = plugin_.ctx;
};

struct TransportCase {
    const char* options;
    const char* served;  // the lower transports the server offers
    const char* name = "";
};
void PrintTo(const TransportCase& c, std::ostream* out) {
    *out << c.name;
}

// A server that offers only the other transport refuses the camera: it reads
// over the transport its options ask for, TCP unless they say otherwise.
TEST_F(RtspCamera, OtherTransportThanAskedIsNotUsed) {
    const std::string media = MakeMedia(25);
    for (const TransportCase& c : {TransportCase{"{}", "udp"}, TransportCase{R"({"rtsp_transport":"udp"})", "tcp"}}) {
        SCOPED_TRACE(std::string(c.options) + " served over " + c.served);
        RtspServeOptions serve;
        serve.media = media;
        serve.protocols = c.served;
        RtspTestServer server(serve, dir_.path());
        ASSERT_TRUE(server.Start());
        EXPECT_EQ(api_->open(ctx_, server.Url().c_str(), 0, 0, 0, c.options), PLUGIN_FAILED);
        EXPECT_EQ(Error(), "failed to open video source");
        EXPECT_TRUE(Logged("open_input(" + server.Url() + "): "));
    }
}

class RtspTransport : public RtspCamera, public ::testing::WithParamInterface<TransportCase> {};

// Frames come over the transport asked for at the stream's own size and, once
// the pictures read ahead while opening are out (well within 2 s), at its own
// rate.
TEST_P(RtspTransport, DeliversTheStreamsSizeAndRate) {
    RtspServeOptions serve;
    serve.media = MakeMedia(500);
    serve.protocols = GetParam().served;
    RtspTestServer server(serve, dir_.path());
    ASSERT_TRUE(server.Start());
    Frames frames;
    ASSERT_TRUE(Start(server.Url(), GetParam().options, frames)) << Error();
    ASSERT_TRUE(WaitFor([&] { return frames.Count() > 0; }, seconds(10)));
    std::this_thread::sleep_for(seconds(2));
    const int counted = frames.Count();
    std::this_thread::sleep_for(seconds(2));
    const double rate = (frames.Count() - counted) / 2.0;
    api_->stop(ctx_);
    api_->close(ctx_);
    EXPECT_FALSE(Logged("read failed for "));
    EXPECT_NEAR(rate, 25.0, 4.0);
    EXPECT_EQ(frames.width, kWidth);
    EXPECT_EQ(frames.height, kHeight);
    EXPECT_EQ(frames.stride, kWidth * 3);
    EXPECT_EQ(frames.format, FRAME_FORMAT_BGR24);
}

INSTANTIATE_TEST_SUITE_P(Options, RtspTransport,
                         ::testing::Values(TransportCase{"{}", "tcp", "DefaultTcp"},
                                           TransportCase{R"({"rtsp_transport":"tcp"})", "tcp", "AskedTcp"},
                                           TransportCase{R"({"rtsp_transport":"udp"})", "udp", "AskedUdp"}),
                         [](const ::testing::TestParamInfo<TransportCase>& info) { return info.param.name; });

TEST_F(RtspCamera, UnknownTransportIsRefused) {
    EXPECT_EQ(api_->open(ctx_, "rtsp://127.0.0.1:1/live", 0, 0, 0, R"({"rtsp_transport":"sctp"})"),
              PLUGIN_INVALID_ARGUMENT);
    EXPECT_EQ(Error(), "rtsp_transport must be \"tcp\" or \"udp\"");
    EXPECT_EQ(api_->open(ctx_, "rtsp://127.0.0.1:1/live", 0, 0, 0, R"({"rtsp_transport":1})"), PLUGIN_INVALID_ARGUMENT);
}

struct CredentialCase {
    const char* auth;
    const char* user;
    const char* password;
    bool opens;
};

// Basic and Digest cameras open with their credentials; wrong or missing
// ones give the server's refusal in the log, and no password is ever logged.
TEST_F(RtspCamera, CredentialsOpenAndPasswordsStayOutOfTheLog) {
    const std::string media = MakeMedia(50);
    const std::string kPassword = "n1ghtSky42", kWrong = "wr0ngPass77";
    for (const CredentialCase& c :
         {CredentialCase{"basic", "viewer", "n1ghtSky42", true}, CredentialCase{"digest", "viewer", "n1ghtSky42", true},
          CredentialCase{"basic", "viewer", "wr0ngPass77", false},
          CredentialCase{"digest", "viewer", "wr0ngPass77", false}, CredentialCase{"digest", "", "", false}}) {
        SCOPED_TRACE(std::string(c.auth) + " " + c.password);
        RtspServeOptions serve;
        serve.media = media;
        serve.auth = c.auth;
        serve.user = "viewer";
        serve.password = kPassword;
        RtspTestServer server(serve, dir_.path());
        ASSERT_TRUE(server.Start());
        const std::string url = server.Url(c.user, c.password);
        Frames frames;
        if (c.opens) {
            ASSERT_TRUE(Start(url, "{}", frames)) << Error();
            EXPECT_TRUE(WaitFor([&] { return frames.Count() >= 3; }, seconds(10)));
            api_->stop(ctx_);
            api_->close(ctx_);
        } else {
            EXPECT_EQ(api_->open(ctx_, url.c_str(), 0, 0, 0, "{}"), PLUGIN_FAILED);
            EXPECT_EQ(Error(), "failed to open video source");
            const std::string shown = *c.user ? server.Url(c.user, "***") : server.Url();
            EXPECT_TRUE(Logged("open_input(" + shown + "): Server returned 401 Unauthorized (authorization failed)"));
        }
    }
    for (const std::string& line : log_.Lines()) {
        EXPECT_THAT(line, Not(HasSubstr(kPassword)));
        EXPECT_THAT(line, Not(HasSubstr(kWrong)));
    }
}

// A stream that ends (the camera closes it) is delivered to its last
// picture: only the one that open decoded to check the stream is not handed on.
TEST_F(RtspCamera, EndedStreamIsDeliveredToItsLastPicture) {
    RtspServeOptions serve;
    serve.media = MakeMedia(75);
    RtspTestServer server(serve, dir_.path());
    ASSERT_TRUE(server.Start());
    Frames frames;
    ASSERT_TRUE(Start(server.Url(), "{}", frames)) << Error();
    const std::string lost = "stream lost for " + server.Url() + "; reconnecting in 2s";
    ASSERT_TRUE(WaitFor([&] { return Logged(lost); }, seconds(10)));
    EXPECT_TRUE(Logged("read failed for " + server.Url() + ": End of file"));
    api_->stop(ctx_);
    api_->close(ctx_);
    EXPECT_EQ(frames.count, 74);
}

class RtspReconnect : public RtspCamera, public ::testing::WithParamInterface<const char*> {};

// A server that goes away mid-stream is reopened on the lost-stream schedule
// (2 s, then 5 s while it stays down) and frames flow on once it is back.
TEST_P(RtspReconnect, RestartedServerIsReconnectedOnTheSchedule) {
    RtspServeOptions serve;
    serve.media = MakeMedia(500);
    RtspTestServer server(serve, dir_.path());
    ASSERT_TRUE(server.Start());
    const std::string options = std::string(R"({"rtsp_transport":")") + GetParam() + "\"}";
    Frames frames;
    ASSERT_TRUE(Start(server.Url(), options, frames)) << Error();
    ASSERT_TRUE(WaitFor([&] { return frames.Count() >= 5; }, seconds(10)));

    server.Stop();
    const std::string url = server.Url();
    ASSERT_TRUE(WaitFor([&] { return Logged("stream lost for " + url + "; reconnecting in 5s"); }, seconds(10)));
    EXPECT_TRUE(Logged("read failed for " + url + ": "));
    EXPECT_TRUE(Logged("stream lost for " + url + "; reconnecting in 2s"));
    EXPECT_FALSE(Logged("reconnected " + url));
    const int before = frames.Count();
    const auto restarted = std::chrono::steady_clock::now();
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(WaitFor([&] { return frames.Count() > before; }, seconds(12)));
    RecordProperty("restart_to_frame_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                               std::chrono::steady_clock::now() - restarted)
                                                               .count()));
    ASSERT_TRUE(WaitFor([&] { return frames.Count() > before + 10; }, seconds(5)));
    EXPECT_TRUE(Logged("reconnected " + url));
    EXPECT_FALSE(Logged("stream lost for " + url + "; reconnecting in 10s"));
    EXPECT_EQ(frames.Width(), kWidth);
    api_->stop(ctx_);
    api_->close(ctx_);
}

INSTANTIATE_TEST_SUITE_P(Transports, RtspReconnect, ::testing::Values("tcp", "udp"));

}  // namespace
