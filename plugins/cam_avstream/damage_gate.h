#pragma once
// Keeps the pictures a decoder reports damaged out of a live stream, for as
// long as the damage lasts, or only the rows it struck where the rest of a
// picture is clean, and soon after such damage what it could not report;
// counts the pictures withheld for a log line at most once per window.
// Reader thread only.
#include <cstdint>
#include <limits>

#include "plugins/cam_avstream/damage_cover.h"
#include "plugins/cam_avstream/picture_change.h"

struct DamageGate {
    static constexpr int64_t kReportWindowUs = 10 * 1000000;
    // Share of a picture's blocks changing at once (PictureChange) above
    // which a picture after damage still carries it: more than a meteor's
    // streak changes, even on a small picture (3 blocks of 510 at 480x270).
    static constexpr double kUnsettledShare = 0.007;
    // What decodes validly from wrong data (a damaged header, a picture
    // lost whole) comes out unflagged. For a while after flagged damage, a
    // picture that flickers over more than this share of its blocks is
    // taken for such damage: twice the flicker share, so that a meteor with
    // flicker left beside it still goes on. A stream never flagged is left
    // alone.
    static constexpr double kSuddenShare = 0.015;
    static constexpr int64_t kWatchUs = 5 * 1000000;
    // A picture that goes on is marked unsettled when it changed over more
    // than kSuddenShare of its blocks and more than this many times the
    // stream's usual change: a noisy camera whose pictures all change that
    // much is not marked for it. The usual change follows the pictures that
    // go on, each weighing kUsualWeight (about two seconds of pictures).
    static constexpr double kSuddenOverUsual = 2.0;
    static constexpr double kUsualWeight = 1.0 / 50.0;

    // Whether a picture goes on to the host; a damaged one is withheld and
    // counted. `key` marks a picture decoded without reference to earlier
    // ones. `changed` is the picture's change from the one before it
    // (PictureChange). `now_us` is a monotonic time in microseconds.
    bool Pass(bool damaged, bool key, double changed, int64_t now_us);
    // Pass for a whole picture, its change measured here. After damage, a
    // picture that flickers only in the rows the damage struck passes with
    // those rows held still (`cover`), so a meteor above them is not lost.
    bool PassPicture(uint8_t* pixels, int32_t stride, int32_t width, int32_t height, int32_t bytes_per_pixel,
                     bool damaged, bool key, int64_t now_us);
    // A new stream follows (a reconnect): nothing before it is compared.
    void Restart() {
        fresh = true;
        change.Forget();
    }
    // Whether pictures withheld since the last report are due in the log at
    // `now_us`: the window since the first of them has passed, or `flush`.
    bool ReportDue(int64_t now_us, bool flush) const;
    // Starts the next window; returns the pictures withheld in this one.
    int64_t TakeReport();

    // Set when the picture just passed is to be compared with nothing
    // before it: the first after withheld ones, the first key picture
    // after them, or a stream's first.
    bool resumed = false;
    // The next picture passed is a stream's first: the host takes the start
    // for a withheld stretch, as damage in the first pictures is seldom
    // flagged beside it.
    bool fresh = true;
    bool withholding = false;
    // The picture just passed changed suddenly over more than kSuddenShare
    // of its blocks: damage the decoder did not flag, or something as
    // sudden. It goes on, marked, so that the short tracks such damage
    // leaves are not taken for meteors even in a stream never flagged. The
    // camera marks a picture decoded from data with a gap in it too.
    bool unsettled = false;
    double usual_change = 0.0;  // share of blocks, of the pictures passed
    // Pictures since the last damage depend on it until a clean key picture.
    bool damaged_since_key = false;
    int64_t withheld = 0;        // since the last report
    int64_t withheld_total = 0;  // since the camera opened
    int64_t window_start_us = 0;
    // Unflagged damage is looked for until then (kWatchUs after the last
    // damaged picture; never before the first).
    int64_t watch_until_us = std::numeric_limits<int64_t>::min();
    PictureChange change;
    DamageCover cover;
};
