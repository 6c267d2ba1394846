#include "plugins/cam_avstream/damage_gate.h"

bool DamageGate::Pass(bool damaged, bool key, int64_t now_us) {
    if (damaged) {
        if (withheld == 0) window_start_us = now_us;
        ++withheld;
        ++withheld_total;
        withholding = true;
        damaged_since_key = true;
        resumed = false;
        return false;
    }
    // A picture the decoder reports clean ends the damage. What it inherits
    // from patched-up references stands still from picture to picture, which
    // frame differencing does not see once its comparison restarts here; the
    // next key picture wipes that inheritance out at once, so the comparison
    // restarts there too.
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
