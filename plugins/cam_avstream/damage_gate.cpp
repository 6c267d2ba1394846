#include "plugins/cam_avstream/damage_gate.h"

bool DamageGate::Pass(bool damaged, bool key, double changed, int64_t now_us) {
    // Pictures predicted from a damaged one inherit its damage. Where that
    // stands still, frame differencing does not see it once its comparison
    // restarts; where it still flickers over much of the picture, the
    // picture is withheld as damaged too.
    if (!damaged && damaged_since_key && !key && changed > kUnsettledShare) damaged = true;
    if (damaged) {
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
    resumed = withholding || (key && damaged_since_key);
    if (key) damaged_since_key = false;
    withholding = false;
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
