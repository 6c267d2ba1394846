#include "plugins/cam_avstream/damage_gate.h"

#include <algorithm>

bool DamageGate::Pass(bool damaged, bool key, double changed, int64_t now_us) {
    // Pictures predicted from a damaged one inherit its damage. Where that
    // stands still, frame differencing does not see it once its comparison
    // restarts; where it still flickers over much of the picture, the
    // picture is withheld as damaged too.
    if (!damaged && damaged_since_key && !key && changed > kUnsettledShare) damaged = true;
    // Damage the decoder could not flag: withheld with what follows it, as
    // flagged damage is, but never held still in part, as it does not run
    // on from where it struck (a wrong header or a lost reference spoils a
    // whole picture).
    if (!damaged && !damaged_since_key && !key && now_us < watch_until_us && changed > kSuddenShare) damaged = true;
    if (damaged) {
        watch_until_us = now_us + kWatchUs;
        if (withheld == 0) window_start_us = now_us;
        ++withheld;
        ++withheld_total;
        withholding = true;
        damaged_since_key = true;
        resumed = false;
        return false;
    }
    // A clean picture ends the damage; the next key picture wipes out what
    // it left at once, so the comparison restarts there too.
    resumed = fresh || withholding || (key && damaged_since_key);
    fresh = false;
    if (key) damaged_since_key = false;
    withholding = false;
    return true;
}

bool DamageGate::PassPicture(uint8_t* pixels, int32_t stride, int32_t width, int32_t height, int32_t bytes_per_pixel,
                             bool damaged, bool key, int64_t now_us) {
    // Every picture is sampled, so that where a damaged one changed is known
    // against the picture before it.
    const double changed = change.Measure(pixels, stride, width, height, bytes_per_pixel);
    if (damaged) {
        // Damage runs on from where it struck to the picture's end; one row
        // above is covered too, as it seldom strikes at a row's start. With
        // no picture before it, where it struck is unknown: all of it is.
        const int32_t struck = change.Compared() ? change.FirstRowBeyond(kUnsettledShare) : 0;
        if (struck >= 0) cover.From(std::max(0, struck - 1));
    }
    const bool covering = cover.Row() >= 0 && !damaged && !key && changed > kUnsettledShare;
    const bool passed = Pass(damaged, key, covering ? change.ChangedAbove(cover.Row()) : changed, now_us);
    unsettled = passed && changed > kSuddenShare && changed > kSuddenOverUsual * usual_change;
    if (passed && change.Compared()) usual_change += (changed - usual_change) * kUsualWeight;
    if (!damaged_since_key) {
        cover.Clear();
        return passed;
    }
    if (!passed) return false;
    if (covering) {
        cover.Apply(pixels, stride, width, height, bytes_per_pixel);
    } else {
        // The rows held still until now differ from what goes out here.
        if (cover.applied) resumed = true;
        cover.Keep(pixels, stride, width, height, bytes_per_pixel);
    }
    cover.applied = covering;
    return true;
}

bool DamageGate::ReportDue(int64_t now_us, bool flush) const {
    if (withheld == 0) return false;
    return flush || now_us - window_start_us >= kReportWindowUs;
}

int64_t DamageGate::TakeReport() {
    const int64_t n = withheld;
    withheld = 0;
    return n;
}
