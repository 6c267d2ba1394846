// The parts of a live camera's road, for station_vs_parts.sh: raw Gray8
// frames read from stdin (FFmpeg's decode of the station's stream), each
// copied once into a pooled frame bundle and handed to the built-in detector
// set up as the station sets up a camera. Prints the CPU seconds per frame of
// the copy and of the detector; the read from the pipe is not counted.
//
// Usage: station_parts WIDTH HEIGHT FPS [TIME_LIMIT]
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "capture/builtin_detector_backend.h"
#include "capture/camera_detector_options.h"
#include "records/frame_pool.h"

namespace {

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

bool ReadFrame(std::vector<uint8_t>& frame) {
    size_t got = 0;
    while (got < frame.size()) {
        const size_t n = std::fread(frame.data() + got, 1, frame.size() - got, stdin);
        if (n == 0) return false;
        got += n;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT FPS [TIME_LIMIT]\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]), fps = std::atoi(argv[3]);
    if (width <= 0 || height <= 0 || fps <= 0) return 2;
    CameraConfig config;
    config.width = width;
    config.height = height;
    config.fps = fps;
    config.daytimeDetect = true;
    if (argc > 4) config.timeLimit = static_cast<float>(std::atof(argv[4]));

    BuiltinDetectorBackend detector;
    detector.Configure(DetectorOptionsFromCamera(config), Image());
    detector.SetOption("SaveColor", "0");
    // As many bundles as a camera keeps for delivered frames.
    FrameBundlePool bundles(32);

    std::vector<uint8_t> frame(size_t(width) * size_t(height));
    double copy_s = 0, detect_s = 0, t = 1.0;
    long frames = 0, meteors = 0;
    while (ReadFrame(frame)) {
        const double a = ThreadCpuSeconds();
        std::shared_ptr<FrameBundle> bundle = bundles.Copy(frame.data(), width, width, height, FrameFormat::GRAY8);
        const double b = ThreadCpuSeconds();
        meteors += long(detector.NextFrame(std::move(bundle), t).size());
        const double c = ThreadCpuSeconds();
        copy_s += b - a;
        detect_s += c - b;
        t += 1.0 / fps;
        ++frames;
    }
    if (frames == 0) return 1;
    std::printf("frames %ld copy_ms_per_frame %.4f detector_ms_per_frame %.4f meteors %ld\n", frames,
                1e3 * copy_s / double(frames), 1e3 * detect_s / double(frames), meteors);
    return 0;
}
