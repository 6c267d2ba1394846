#pragma once
// Whether astrometry.net's image2xy_run(record, 2, 3) could report a peak on
// an image, decided without calling it. Debian's 0.93 loses two buffers in
// every simplexy pass whose significance mask stays empty (about 3.4 MB for a
// blank 1080p frame over its four passes); a cloudy night must never get there.

struct simplexy_t;

// Runs the library's own steps of each pass (the 2x downsampling, the sliding
// median background, the PSF smoothing, the noise estimate and the
// significance mask) on buffers of ours and stops at the first pass whose mask
// holds a pixel. False means no pass can find a peak. The limit is taken a
// hair lower than the library's, so rounding can only say "maybe".
// `record` holds the parameters (defaults filled in) and the image; it is
// not changed. Call under the lock that serialises the library.
// A frame with an obvious star (far above its neighbourhood on a plain 2x2
// mean) is let through without the exact test.
bool SimplexyMayFindPeaks(const simplexy_t& record);

// The 0-based index of the first pass (0 to 3) whose mask holds a pixel, or
// -1 when none does; what SimplexyMayFindPeaks decides on.
int SimplexyFirstSignificantPass(const simplexy_t& record);
