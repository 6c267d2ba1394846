// The only file that calls astrometry.net's star detection.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "solve/simplexy_significance.h"
#include "solve/star_extraction.h"

// The library's headers carry no C++ linkage of their own.
extern "C" {
#include <astrometry/image2xy.h>
#include <astrometry/log.h>
#include <astrometry/permutedsort.h>
#include <astrometry/simplexy.h>
}

namespace {

// Debian's build shares a static buffer between runs: concurrent runs abort.
std::mutex& SimplexyMutex() {
    static std::mutex m;
    return m;
}

// Positions come back 1-based (FITS); the program's pixel centres are 0-based.
constexpr double kSimplexyOrigin = 1.0;

std::vector<int> DescendingOrder(const float* values, int n) {
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
    permuted_sort(values, sizeof(float), compare_floats_desc, order.data(), n);
    return order;
}

}  // namespace

// Merges two rankings, by flux and by flux plus background, taking one index from each in turn and
// skipping repeats. With flux {10, 8, 1} and background {0, 0, 20} the totals are {10, 8, 21}; the
// rankings are 0, 1, 2 and 2, 0, 1, and the result is 0, 2, 1. A faint peak on a bright background
// thus survives a cut to the first few.
std::vector<std::int32_t> SortDetectionsByFlux(const simplexy_t& record) {
    const int n = record.npeaks;
    std::vector<std::int32_t> result;
    if (n <= 0) return result;
    if (n == 1) return {0};
    std::vector<float> flux(static_cast<std::size_t>(n), 0.0f);
    std::vector<float> total(static_cast<std::size_t>(n), 0.0f);
    for (int i = 0; i < n; ++i) {
        // A missing array counts as zeros: without a background both rankings rest on the same
        // values.
        const float f = record.flux ? record.flux[i] : 0.0f;
        const float b = record.background ? record.background[i] : 0.0f;
        flux[static_cast<std::size_t>(i)] = f;
        total[static_cast<std::size_t>(i)] = f + b;
    }
    const std::vector<int> a = DescendingOrder(flux.data(), n);
    const std::vector<int> b = DescendingOrder(total.data(), n);
    std::vector<char> taken(static_cast<std::size_t>(n), 0);
    result.reserve(static_cast<std::size_t>(n));
    auto take = [&](int i) {
        if (i < 0 || i >= n || taken[static_cast<std::size_t>(i)]) return;
        taken[static_cast<std::size_t>(i)] = 1;
        result.push_back(i);
    };
    // Each ranking holds every index once, so n rounds yield all n detections without repeats.
    for (int k = 0; k < n; ++k) {
        take(a[static_cast<std::size_t>(k)]);
        take(b[static_cast<std::size_t>(k)]);
    }
    return result;
}

std::vector<StarDetection> DetectStarsSimplexy(const Image& image, std::int32_t max_detections, std::string* error) {
    // The upper size limit is there because the library's record holds width and height as int.
    if (!image.data || image.format != ImageFormatGray8 || image.width == 0 || image.height == 0 ||
        image.width > 0x7fffffffu || image.height > 0x7fffffffu) {
        if (error) *error = "invalid grayscale image";
        return {};
    }
    const std::size_t w = image.width;
    const std::size_t h = image.height;
    std::vector<float> pixels(w * h);
    for (std::size_t r = 0; r < h; ++r) {
        const uint8_t* row = image.Row(r);
        float* out = pixels.data() + r * w;
        for (std::size_t c = 0; c < w; ++c) out[c] = row[c];
    }

    std::vector<StarDetection> detections;
    // Failure is noted in a flag instead of returned at once, so that the record's buffers are
    // still freed below.
    bool failed = false;
    {
        // Held until the record is freed; it also guards logger_quiet, so the logger is set up
        // once.
        std::lock_guard<std::mutex> lock(SimplexyMutex());
        static bool logger_quiet = false;
        if (!logger_quiet) {
            log_init(LOG_ERROR);
            logger_quiet = true;
        }
        simplexy_t record;
        // Zeroed so that pointers nobody fills in stay null for the tests below and for the final
        // free.
        std::memset(&record, 0, sizeof(record));
        simplexy_fill_in_defaults(&record);
        record.image = pixels.data();
        record.nx = static_cast<int>(w);
        record.ny = static_cast<int>(h);
        // A pass that finds nothing loses its buffers inside the library, so an
        // image on which no pass can is never handed to it (a cloudy night
        // would grow the station by megabytes an event).
        const bool may_find = SimplexyMayFindPeaks(record);
        const int status = may_find ? image2xy_run(&record, 2, 3) : 0;
        // An image without peaks counts as a failure with an error text, not as an empty success.
        if (!may_find || status != 0 || record.npeaks < 1) {
            failed = true;
        } else {
            const std::vector<std::int32_t> order = SortDetectionsByFlux(record);
            // A negative limit becomes 0 before the cast, which would otherwise turn it into a
            // huge count. The result is then an empty list without an error text.
            const std::size_t keep =
                std::min(order.size(), static_cast<std::size_t>(std::max<std::int32_t>(max_detections, 0)));
            detections.reserve(keep);
            for (std::size_t k = 0; k < keep; ++k) {
                const int i = order[k];
                StarDetection d;
                d.x = static_cast<double>(record.x[i]) - kSimplexyOrigin;
                d.y = static_cast<double>(record.y[i]) - kSimplexyOrigin;
                d.flux = record.flux ? record.flux[i] : 0.0;
                d.background = record.background ? record.background[i] : 0.0;
                detections.push_back(d);
            }
        }
        // simplexy_free_contents would free the image too, which is ours.
        record.image = nullptr;
        record.image_u8 = nullptr;
        simplexy_free_contents(&record);
    }
    if (failed) {
        if (error) *error = "simplexy star detection failed";
        return {};
    }
    return detections;
}
