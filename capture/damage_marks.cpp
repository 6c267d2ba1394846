#include "capture/damage_marks.h"

void DamageMarks::Note(double from, double to) {
    stretches[next] = {from, to};
    next = (next + 1) % stretches.size();
    if (count < stretches.size()) ++count;
}

bool DamageMarks::Beside(double start, double end) const {
    for (size_t i = 0; i < count; ++i) {
        const Stretch& s = stretches[i];
        if (s.to >= start - kBefore && s.from <= end + kAfter) return true;
    }
    return false;
}
