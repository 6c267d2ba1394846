// Image kit speed as ratios: each kernel against a memcpy of its source
// frame, and the MJPEG decode against libjpeg-turbo's own decode of the same
// frame, both measured in the same run.
#include "imaging/codec.h"
#include "imaging/convert.h"
#include "imaging/filters.h"
#include "imaging/image.h"
#include "imaging/pixel_ops.h"
#include "imaging/resize.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Pixel dimensions of a test frame. Buffer sizes and row strides are derived from w and h by each
// benchmark, with no padding between rows.
struct Size {
    size_t w, h;
};
// Indexed by the benchmark's integer argument: 0 is 2,073,600 pixels, 1 is four times as many. An
// Arg beyond the last entry would read past the array, so this table and the SIZES macro change
// together.
constexpr Size kSizes[] = {{1920, 1080}, {3840, 2160}};

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Median time of one run of `fn`.
double MedianSeconds(const std::function<void()>& fn, int runs) {
    // Needs runs to be at least 1, because the last line reads an element of t.
    std::vector<double> t;
    // An untimed warm-up, so that first-touch page faults and cold caches stay out of the samples.
    fn();
    for (int i = 0; i < runs; ++i) {
        const auto a = Clock::now();
        fn();
        t.push_back(Seconds(a, Clock::now()));
    }
    // Only the middle element has to be in its sorted place, so a full sort is not needed. With 15
    // runs that is index 7, the eighth smallest; an even count would give the upper of the two
    // middle values.
    std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
    return t[t.size() / 2];
}

// memcpy of `bytes`, measured right before the kernel it is compared with,
// so that both see the same machine load.
double MemcpySeconds(size_t bytes) {
    // Filling both vectors touches their pages before the first copy.
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    const double s = MedianSeconds(
        [&] {
            std::memcpy(b.data(), a.data(), bytes);
            // Nothing reads b afterwards, so the compiler could drop the copy. Exposing the
            // pointer and then clobbering memory forces the writes to happen.
            benchmark::DoNotOptimize(b.data());
            benchmark::ClobberMemory();
        },
        15);
    return s;
}

// A fixed seed gives the same bytes on every run, so results stay comparable. Inputs used together
// take different seeds; with equal ones the two frames of TwoInput would be identical.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// Runs `fn` as the benchmark body and reports its ratio to memcpy of `srcBytes`.
void RunAgainstMemcpy(benchmark::State& state, size_t srcBytes, const std::function<void()>& fn) {
    // Taken before the state loop, so the library's own timing does not include it.
    const double base = MemcpySeconds(srcBytes);
    // The ratio is computed inside the body, so the loop is timed here as well as by the library.
    const auto start = Clock::now();
    int64_t n = 0;
    for (auto _ : state) {
        fn();
        benchmark::ClobberMemory();
        ++n;
    }
    // The max keeps the division defined when no iteration ran. This is a mean over the loop,
    // while the baseline is a median.
    const double per = Seconds(start, Clock::now()) / double(std::max<int64_t>(n, 1));
    // With a mean of 1.5 ms and a baseline of 0.5 ms, x_memcpy is 3 and memcpy_ms is 0.5.
    state.counters["x_memcpy"] = per / base;
    state.counters["memcpy_ms"] = base * 1e3;
    // Counts source bytes only, the same amount the baseline copies, whatever the size of the
    // output.
    state.SetBytesProcessed(int64_t(srcBytes) * n);
}

using Kernel = void (*)(const uint8_t*, size_t, size_t, size_t, uint8_t*, size_t);

// srcBpp and dstBpp are bytes per pixel and must match the kernel's formats, since both buffers
// and strides are sized from them. UYVY to BGR passes 2 and 3: at 1920x1080 that is 4,147,200
// bytes in and 6,220,800 out.
void Conversion(benchmark::State& state, Kernel k, size_t srcBpp, size_t dstBpp) {
    const Size s = kSizes[state.range(0)];
    const auto src = Noise(s.w * s.h * srcBpp, 1);
    std::vector<uint8_t> dst(s.w * s.h * dstBpp);
    RunAgainstMemcpy(state, src.size(), [&] { k(src.data(), s.w * srcBpp, s.w, s.h, dst.data(), s.w * dstBpp); });
}

// A control for the harness: memcpy measured against memcpy should give a ratio near 1, and the
// distance from 1 shows the noise in the other ratios.
void Memcpy(benchmark::State& state) {
    const Size s = kSizes[state.range(0)];
    const auto src = Noise(s.w * s.h, 2);
    std::vector<uint8_t> dst(src.size());
    RunAgainstMemcpy(state, src.size(), [&] { std::memcpy(dst.data(), src.data(), src.size()); });
}

void Yuv422p(benchmark::State& state) {
    const Size s = kSizes[state.range(0)];
    // Chroma planes have half the width and the full height, so the three planes together hold 2
    // bytes per pixel, and that total is what the baseline copies.
    const auto y = Noise(s.w * s.h, 3), u = Noise(s.w / 2 * s.h, 4), v = Noise(s.w / 2 * s.h, 5);
    std::vector<uint8_t> dst(s.w * s.h * 3);
    RunAgainstMemcpy(state, y.size() + u.size() + v.size(), [&] {
        Yuv422pToBgr(y.data(), s.w, u.data(), s.w / 2, v.data(), s.w / 2, s.w, s.h, dst.data(), 3 * s.w);
    });
}

void ResizeBench(benchmark::State& state, ResizeMethod method, size_t channels, double factor) {
    const Size s = kSizes[state.range(0)];
    // Adding 0.5 before the cast rounds to the nearest pixel. A factor above 1 shrinks: 1920x1080
    // by 1.5 gives 1280x720, and by 2 gives 960x540.
    const size_t dw = size_t(s.w / factor + 0.5), dh = size_t(s.h / factor + 0.5);
    const auto src = Noise(s.w * s.h * channels, 6);
    std::vector<uint8_t> dst(dw * dh * channels);
    RunAgainstMemcpy(state, src.size(), [&] {
        Resize(src.data(), s.w * channels, s.w, s.h, dst.data(), dw * channels, dw, dh, channels, method);
    });
}

// When absDiff is true op is ignored, so the AbsDifference registration passes BinaryOp::And
// merely to fill the parameter.
void TwoInput(benchmark::State& state, BinaryOp op, bool absDiff) {
    const Size s = kSizes[state.range(0)];
    const auto a = Noise(s.w * s.h, 7), b = Noise(s.w * s.h, 8);
    std::vector<uint8_t> d(a.size());
    // The baseline copies one input although the kernel reads two, so the ratio is per frame of
    // output.
    RunAgainstMemcpy(state, a.size(), [&] {
        if (absDiff)
            AbsDifference(a.data(), s.w, b.data(), s.w, s.w, s.h, d.data(), s.w);
        else
            BinaryOperation(a.data(), s.w, b.data(), s.w, s.w, s.h, op, d.data(), s.w);
    });
}

void BinarizeBench(benchmark::State& state) {
    const Size s = kSizes[state.range(0)];
    const auto a = Noise(s.w * s.h, 9);
    std::vector<uint8_t> d(a.size());
    RunAgainstMemcpy(state, a.size(), [&] { Binarize(a.data(), s.w, s.w, s.h, 40, 255, 0, d.data(), s.w); });
}

void Filter(benchmark::State& state, Kernel k) {
    const Size s = kSizes[state.range(0)];
    const auto a = Noise(s.w * s.h, 10);
    std::vector<uint8_t> d(a.size());
    RunAgainstMemcpy(state, a.size(), [&] { k(a.data(), s.w, s.w, s.h, d.data(), s.w); });
}

void Sums(benchmark::State& state) {
    const Size s = kSizes[state.range(0)];
    const auto a = Noise(s.w * s.h, 11);
    // Covers the whole frame, so both sums visit as many pixels as the baseline copies bytes.
    const ImageRect all{0, 0, int64_t(s.w), int64_t(s.h)};
    RunAgainstMemcpy(state, a.size(), [&] {
        // The sums write no buffer, so their return values must be consumed or the calls could be
        // removed. Both run in each iteration, and the ratio is for the pair.
        benchmark::DoNotOptimize(ValueSum(a.data(), s.w, s.w, s.h, all));
        benchmark::DoNotOptimize(SquareSum(a.data(), s.w, s.w, s.h, all));
    });
}

// A camera-like JPEG frame: smooth shading plus noise, 4:2:2 at quality 85.
std::vector<uint8_t> CameraJpeg(const Size& s) {
    std::vector<uint8_t> bgr(s.w * s.h * 3);
    std::mt19937 rng(12);
    // Each channel is a slow gradient with an offset of 40 per channel and noise from 0 to 11,
    // wrapped at 256. At x=800, y=600, channel 1 gives 100+100+40, so 240 to 251; channel 2 starts
    // at 280 and wraps to 24.
    for (size_t y = 0; y < s.h; ++y)
        for (size_t x = 0; x < s.w; ++x)
            for (int c = 0; c < 3; ++c)
                bgr[(y * s.w + x) * 3 + c] = uint8_t((x / 8 + y / 6 + c * 40 + rng() % 12) & 255);
    tjhandle h = tjInitCompress();
    // A null pointer makes the library allocate the output itself, so it has to be released with
    // tjFree, after the bytes are copied into the vector.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(h, bgr.data(), int(s.w), int(s.w * 3), int(s.h), TJPF_BGR, &out, &size, TJSAMP_422, 85, 0);
    std::vector<uint8_t> jpg(out, out + size);
    tjFree(out);
    tjDestroy(h);
    return jpg;
}

void MjpegDecode(benchmark::State& state, int32_t format) {
    const Size s = kSizes[state.range(0)];
    const auto jpg = CameraJpeg(s);
    // Baseline: the library's own decode of the same bytes into a plain buffer.
    tjhandle h = tjInitDecompress();
    const int pf = format == ImageFormatGray8 ? TJPF_GRAY : TJPF_BGR;
    // The baseline call passes pitch 0, which means tightly packed rows, so the buffer needs
    // exactly width times height times bytes per pixel.
    std::vector<uint8_t> plain(s.w * s.h * (format == ImageFormatGray8 ? 1 : 3));
    const double base =
        MedianSeconds([&] { tjDecompress2(h, jpg.data(), jpg.size(), plain.data(), int(s.w), 0, int(s.h), pf, 0); }, 7);
    // The same decode into a freshly allocated owned buffer each time, as a
    // frame's view gets one: separates the allocator's share from the wrapper's.
    const double fresh = MedianSeconds(
        [&] {
            // Built inside the timed lambda so that allocation and release count. The decode gets
            // the image's own stride, not 0, to follow its row layout.
            Image img(s.w, s.h, format);
            tjDecompress2(h, jpg.data(), jpg.size(), img.data, int(s.w), int(img.stride), int(s.h), pf, 0);
            benchmark::DoNotOptimize(img.data);
        },
        7);
    tjDestroy(h);
    const auto start = Clock::now();
    int64_t n = 0;
    for (auto _ : state) {
        Image img = DecodeImage(jpg.data(), jpg.size(), format);
        benchmark::DoNotOptimize(img.data);
        ++n;
    }
    const double per = Seconds(start, Clock::now()) / double(std::max<int64_t>(n, 1));
    // With a baseline of 4 ms, a fresh-buffer decode of 5 ms and 5.5 ms per DecodeImage call,
    // x_turbojpeg is 1.375 and the fresh-buffer ratio is 1.1.
    state.counters["x_turbojpeg"] = per / base;
    state.counters["turbojpeg_ms"] = base * 1e3;
    state.counters["x_turbojpeg_fresh_buffer"] = per / fresh;
}

}  // namespace

// Starts with an arrow because it is chained onto the pointer that the registration macros return.
#define SIZES ->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)

BENCHMARK(Memcpy) SIZES;
// The second argument is only the label in the report; those after it are passed to the function
// behind state.
BENCHMARK_CAPTURE(Conversion, BgrToGray, BgrToGray, 3, 1) SIZES;
BENCHMARK_CAPTURE(Conversion, RgbToGray, RgbToGray, 3, 1) SIZES;
BENCHMARK_CAPTURE(Conversion, BgraToGray, BgraToGray, 4, 1) SIZES;
BENCHMARK_CAPTURE(Conversion, GrayToBgr, GrayToBgr, 1, 3) SIZES;
BENCHMARK_CAPTURE(Conversion, BgrToRgb, BgrToRgb, 3, 3) SIZES;
BENCHMARK_CAPTURE(Conversion, BgraToBgr, BgraToBgr, 4, 3) SIZES;
BENCHMARK_CAPTURE(Conversion, UyvyToBgr, UyvyToBgr, 2, 3) SIZES;
BENCHMARK_CAPTURE(Conversion, Yuy2ToBgr, Yuy2ToBgr, 2, 3) SIZES;
BENCHMARK_CAPTURE(Conversion, UyvyToGray, UyvyToGray, 2, 1) SIZES;
BENCHMARK_CAPTURE(Conversion, Yuy2ToGray, Yuy2ToGray, 2, 1) SIZES;
BENCHMARK(Yuv422p) SIZES;
BENCHMARK_CAPTURE(ResizeBench, AreaGrayBy1_5, ResizeMethod::Area, 1, 1.5) SIZES;
BENCHMARK_CAPTURE(ResizeBench, AreaGrayBy2, ResizeMethod::Area, 1, 2.0) SIZES;
BENCHMARK_CAPTURE(ResizeBench, AreaBgrBy1_5, ResizeMethod::Area, 3, 1.5) SIZES;
BENCHMARK_CAPTURE(ResizeBench, AreaBgrBy2, ResizeMethod::Area, 3, 2.0) SIZES;
BENCHMARK_CAPTURE(ResizeBench, BilinearGrayBy2, ResizeMethod::Bilinear, 1, 2.0) SIZES;
BENCHMARK_CAPTURE(ResizeBench, NearestGrayBy2, ResizeMethod::Nearest, 1, 2.0) SIZES;
BENCHMARK_CAPTURE(ResizeBench, NearestBgrBy2, ResizeMethod::Nearest, 3, 2.0) SIZES;
BENCHMARK_CAPTURE(TwoInput, AbsDifference, BinaryOp::And, true) SIZES;
BENCHMARK_CAPTURE(TwoInput, Maximum, BinaryOp::Maximum, false) SIZES;
BENCHMARK(BinarizeBench) SIZES;
BENCHMARK(Sums) SIZES;
BENCHMARK_CAPTURE(Filter, MedianPlus3x3, MedianPlus3x3) SIZES;
BENCHMARK_CAPTURE(Filter, GaussianBlur3x3, GaussianBlur3x3) SIZES;
BENCHMARK_CAPTURE(Filter, MedianSquare5x5, MedianSquare5x5) SIZES;
BENCHMARK_CAPTURE(MjpegDecode, Bgr, int32_t(ImageFormatBgr24)) SIZES;
BENCHMARK_CAPTURE(MjpegDecode, Gray, int32_t(ImageFormatGray8)) SIZES;
