/*
 * Drives RunCaptureLoop with a scripted device and a sleeper that only notes the delays, so
 * minutes of reconnecting pass at once. The loop reads samples, retries failed reads, releases and
 * reopens a lost device, and sends each sample as 24-bit BGR to the frame callback. The shared
 * flag running_ ends it: FakeDevice clears it when the script runs out, or a test does so during a
 * sleep. The ConvertRgb32 tests call the pixel conversion directly, without the loop.
 */
#include "plugins/cam_mediafoundation/capture_loop.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "log_capture.h"
#include "plugins/wincam_common/bgra_to_bgr.h"

namespace mf {
namespace {

struct Step {
    ReadOutcome outcome;
    HResult hr = kHrOk;
};

// A reader that plays a script of read outcomes; capture stops when it ends.
class FakeDevice : public CaptureDevice {
public:
    FakeDevice(std::atomic<bool>& running, std::deque<Step> script) : running_(running), script_(std::move(script)) {}

    std::deque<bool> reopen_results;  // empty: reopening succeeds
    std::vector<uint8_t> frame;
    OutputGeometry geometry{4, 2, 16, false};
    int releases = 0;
    int reopens = 0;

    ReadOutcome ReadSample(SampleSink& sink, HResult& hr) override {
        // Clearing the flag is what lets the loop return. The failed outcome alone would be one
        // more read to retry.
        if (script_.empty()) {
            running_ = false;
            hr = kHrFail;
            return ReadOutcome::kFailed;
        }
        Step s = script_.front();
        script_.pop_front();
        hr = s.hr;
        // The sample is delivered inside this call, before the outcome is returned, so the loop
        // handles the frame while the read is still under way.
        if (s.outcome == ReadOutcome::kSample) sink.OnSample(frame.data(), frame.size());
        return s.outcome;
    }
    void ReleaseDevice() override {
        ++releases;
        // The live geometry is emptied, so using it while the device is released would give no
        // frame. A second release without a reopening between would save the empty one and lose
        // the size.
        saved_ = geometry;
        geometry = {};
    }
    bool ReopenDevice() override {
        ++reopens;
        // Each attempt uses up one scripted result; once they are gone, reopening succeeds.
        bool ok = reopen_results.empty() || reopen_results.front();
        if (!reopen_results.empty()) reopen_results.pop_front();
        // Width 0 means the test set no new size, so the one saved at release comes back.
        if (ok) geometry = reopened_geometry.width ? reopened_geometry : saved_;
        return ok;
    }
    OutputGeometry reopened_geometry;  // the size after a reconnection, when set
    OutputGeometry Geometry() override { return geometry; }
    std::string DeviceText() override { return "cam0"; }

private:
    std::atomic<bool>& running_;
    std::deque<Step> script_;
    OutputGeometry saved_;
};

// A fake clock: sleeps only add up.
class FakeSleeper : public Sleeper {
public:
    std::vector<int> sleeps;
    // Runs after the delay is noted and lets a test clear running_ in the middle of a wait.
    std::function<void()> on_sleep;
    void SleepMs(int ms) override {
        sleeps.push_back(ms);
        if (on_sleep) on_sleep();
    }
};

struct Frames {
    int calls = 0;
    int32_t stride = 0, width = 0, height = 0, format = -1;
    std::vector<uint8_t> last;
};

void Collect(void* user, const uint8_t* data, int32_t stride, int32_t width, int32_t height, int32_t format) {
    auto* f = static_cast<Frames*>(user);
    ++f->calls;
    f->stride = stride, f->width = width, f->height = height, f->format = format;
    // Copied because tests read the bytes after Run has returned, when its local buffer is gone.
    // The cast widens the product to size_t.
    f->last.assign(data, data + static_cast<size_t>(stride) * height);
}

std::deque<Step> Repeat(ReadOutcome outcome, int n, HResult hr = kHrOk) {
    return std::deque<Step>(static_cast<size_t>(n), Step{outcome, hr});
}

std::deque<Step> Join(std::deque<Step> a, const std::deque<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class CaptureLoopTest : public ::testing::Test {
protected:
    void Run(FakeDevice& device) {
        std::vector<uint8_t> buffer;
        RunCaptureLoop(device, sleeper_, running_, {&Collect, &frames_, &buffer});
    }
    std::atomic<bool> running_{true};
    FakeSleeper sleeper_;
    Frames frames_;
    LogCapture log_;
};

TEST_F(CaptureLoopTest, TenFailedReadsAreRetriedElevenReconnect) {
    const HResult lost = static_cast<HResult>(0xC00D3EA2u);
    FakeDevice ten(running_, Join(Repeat(ReadOutcome::kFailed, 10, lost), Repeat(ReadOutcome::kSample, 1)));
    ten.frame.assign(32, 1);
    Run(ten);
    EXPECT_EQ(ten.releases, 0);
    EXPECT_EQ(frames_.calls, 1);
    // Ten failures in a row each cost one 50 ms pause and no release. The eleventh, below, is the
    // one that gives the device up.
    EXPECT_EQ(sleeper_.sleeps, std::vector<int>(10, 50));
    EXPECT_TRUE(log_.Has("ReadSample failed: 0xc00d3ea2"));

    // The first run ended by clearing the flag; without this the second would stop at once.
    // frames_ is kept, so its count goes on from 1 to 2.
    running_ = true;
    FakeDevice eleven(running_, Join(Repeat(ReadOutcome::kFailed, 11, lost), Repeat(ReadOutcome::kSample, 1)));
    eleven.frame.assign(32, 1);
    Run(eleven);
    EXPECT_EQ(eleven.releases, 1);
    EXPECT_EQ(eleven.reopens, 1);
    EXPECT_EQ(frames_.calls, 2);
    EXPECT_TRUE(log_.Has("device lost for cam0; reconnecting in 2s"));
    EXPECT_TRUE(log_.Has("reconnected cam0"));
}

// Twenty reads fail, but never more than ten in a row, because the sample restarts the count. The
// three empty reads must not count either, or the second group would pass the limit. The exhausted
// script adds one last failed read, but running_ is already false then, so no release follows.
TEST_F(CaptureLoopTest, FailureCountRestartsAfterAGoodSampleAndEmptyReads) {
    auto script = Join(Repeat(ReadOutcome::kFailed, 10), Repeat(ReadOutcome::kSample, 1));
    script = Join(script, Repeat(ReadOutcome::kNoSample, 3));
    script = Join(script, Repeat(ReadOutcome::kFailed, 10));
    FakeDevice device(running_, script);
    device.frame.assign(32, 1);
    Run(device);
    EXPECT_EQ(device.releases, 0);
}

TEST_F(CaptureLoopTest, ReconnectDelaysGrowThenStayAtOneMinute) {
    FakeDevice device(running_, Join(Repeat(ReadOutcome::kStreamError, 1), Repeat(ReadOutcome::kSample, 1)));
    device.frame.assign(32, 1);
    // Six failed attempts and a success need seven waits, enough to reach the 60 s limit and show
    // that it repeats. A stream error gets there after one read, without the ten retries.
    device.reopen_results = {false, false, false, false, false, false, true};
    Run(device);
    EXPECT_TRUE(log_.Has("stream error"));
    EXPECT_EQ(device.reopens, 7);
    int total = 0;
    // Long waits are cut into slices of at most kWaitSliceMs, so that a stop request is noticed
    // soon.
    for (int ms : sleeper_.sleeps) {
        EXPECT_LE(ms, kWaitSliceMs);
        total += ms;
    }
    std::vector<std::string> lines;
    for (const std::string& l : log_.Lines()) {
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        if (l.rfind("device lost for cam0; reconnecting in ", 0) == 0) lines.push_back(l);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "device lost for cam0; reconnecting in 2s", "device lost for cam0; reconnecting in 5s",
                         "device lost for cam0; reconnecting in 10s", "device lost for cam0; reconnecting in 30s",
                         "device lost for cam0; reconnecting in 60s", "device lost for cam0; reconnecting in 60s",
                         "device lost for cam0; reconnecting in 60s"}));
    // Exact equality, 227 seconds, also shows that nothing slept outside these waits.
    EXPECT_EQ(total, (2 + 5 + 10 + 30 + 60 + 60 + 60) * 1000);
    EXPECT_EQ(frames_.calls, 1);
}

TEST_F(CaptureLoopTest, EndOfStreamReconnectsAndStopDuringDelayEndsWithinASlice) {
    FakeDevice device(running_, Repeat(ReadOutcome::kEndOfStream, 1));
    int slices = 0;
    // The flag drops during the third slice of the first 2 s wait. No fourth slice may follow, and
    // the device must not be reopened, so the flag has to be looked at again after the wait.
    sleeper_.on_sleep = [&] {
        if (++slices == 3) running_ = false;
    };
    Run(device);
    EXPECT_TRUE(log_.Has("end of stream"));
    EXPECT_EQ(slices, 3);
    EXPECT_EQ(device.reopens, 0);
    EXPECT_FALSE(running_);
}

TEST_F(CaptureLoopTest, FramesAreSentAsTopDownBgr) {
    FakeDevice device(running_, Repeat(ReadOutcome::kSample, 1));
    // Input rows take 1280 * 4 = 5120 bytes; without the fourth byte of each pixel the output
    // stride is 1280 * 3 = 3840.
    device.geometry = {1280, 720, 5120, false};
    device.frame.assign(5120 * 720, 7);
    Run(device);
    ASSERT_EQ(frames_.calls, 1);
    EXPECT_EQ(frames_.stride, 3840);
    EXPECT_EQ(frames_.width, 1280);
    EXPECT_EQ(frames_.height, 720);
    EXPECT_EQ(frames_.format, FRAME_FORMAT_BGR24);
}

TEST_F(CaptureLoopTest, FramesAfterAReconnectionHaveTheNewSize) {
    auto script = Join(Repeat(ReadOutcome::kSample, 1), Repeat(ReadOutcome::kEndOfStream, 1));
    FakeDevice device(running_, Join(script, Repeat(ReadOutcome::kSample, 1)));
    device.geometry = {4, 2, 16, false};
    device.reopened_geometry = {8, 4, 32, false};
    // Sized for the larger geometry, 128 bytes. The first frame, 4 x 2, needs only 32 of them, so
    // one buffer serves both sizes.
    device.frame.assign(32 * 4, 9);
    Run(device);
    ASSERT_EQ(frames_.calls, 2);
    EXPECT_EQ(frames_.width, 8);
    EXPECT_EQ(frames_.height, 4);
    EXPECT_EQ(frames_.stride, 24);
    EXPECT_EQ(frames_.last, std::vector<uint8_t>(24 * 4, 9));
}

struct ConvertCase {
    const char* label;
    OutputGeometry geometry;
    size_t length;
    bool ok;
};

// The last row may lack its padding, so the least length is stride * (height - 1) + width * 4: for
// 5 x 3 with stride 24 that is 48 + 20 = 68, and 67 is refused. A stride of 16 cannot hold a row
// of 5 * 4 = 20 bytes.
TEST(ConvertRgb32, RowsOrientationAndShortBuffers) {
    const ConvertCase cases[] = {
        {"tight", {5, 3, 20, false}, 60, true},
        {"padded rows, last row unpadded", {5, 3, 24, false}, 24 * 2 + 20, true},
        {"bottom-up", {7, 4, 28, true}, 112, true},
        {"one byte short", {5, 3, 24, false}, 24 * 2 + 19, false},
        {"stride below row", {5, 3, 16, false}, 100, false},
        {"no size", {0, 3, 0, false}, 100, false},
    };
    for (const ConvertCase& c : cases) {
        std::vector<uint8_t> src(c.length);
        // Neighbouring bytes differ by 13, so a swapped channel or a wrong offset shows up.
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 13 + 5);
        std::vector<uint8_t> out;
        ASSERT_EQ(ConvertRgb32ToBgr(src.data(), src.size(), c.geometry, out), c.ok) << c.label;
        if (!c.ok) {
            // A refused conversion leaves no partial frame behind.
            EXPECT_TRUE(out.empty()) << c.label;
            continue;
        }
        const OutputGeometry& g = c.geometry;
        for (uint32_t y = 0; y < g.height; ++y) {
            // In a bottom-up image the first output row comes from the last source row: with
            // height 4, y = 0 reads row 3.
            uint32_t row = g.bottom_up ? g.height - 1 - y : y;
            for (uint32_t x = 0; x < g.width; ++x) {
                for (int b = 0; b < 3; ++b) {
                    // Output rows are packed at 3 bytes a pixel whatever the source stride, and
                    // the channels keep their order.
                    ASSERT_EQ(out[(y * g.width + x) * 3 + b], src[row * g.stride + x * 4 + b]) << c.label;
                }
            }
        }
    }
}

TEST(ConvertRgb32, VectorRowMatchesScalarOnOddWidthsAndOffsets) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    // The scalar version is the reference. Odd widths leave pixels over after any multi-pixel
    // step, and the offsets move the source off its alignment.
    for (uint32_t width : {1u, 2u, 5u, 6u, 7u, 15u, 16u, 33u, 641u}) {
        for (size_t offset : {0u, 1u, 3u}) {
            std::vector<uint8_t> src(width * 4 + offset);
            for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
            // One guard byte past the row catches a store that runs over.
            std::vector<uint8_t> a(width * 3 + 1, 0xEE), b(width * 3 + 1, 0xEE);
            BgraRowToBgrScalar(src.data() + offset, a.data(), width);
            BgraRowToBgr(src.data() + offset, b.data(), width);
            EXPECT_EQ(a, b) << width << "+" << offset;
            // Checked on its own, because two versions overrunning with the same byte would still
            // compare equal.
            EXPECT_EQ(b.back(), 0xEE);
        }
    }
}

}  // namespace
}  // namespace mf
