#include "capture/damage_marks.h"

#include <algorithm>

void DamageMarks::Note(double from, double to) {
    // A stretch that begins within kAfter of the newest one's end finds
    // the same tracks beside it as the two apart: one slot serves, so that
    // damage marked picture by picture does not push out older stretches.
    if (count > 0) {
        Stretch& newest = stretches[(next + stretches.size() - 1) % stretches.size()];
        if (from >= newest.from && from <= newest.to + kAfter) {
            newest.to = std::max(newest.to, to);
            return;
        }
    }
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

void DamageMarks::NotePicture(double t) {
    pictures[next_picture] = t;
    next_picture = (next_picture + 1) % pictures.size();
    if (picture_count < pictures.size()) ++picture_count;
}

size_t DamageMarks::PicturesWithin(double from, double to) const {
    return static_cast<size_t>(std::count_if(pictures.begin(), pictures.begin() + picture_count,
                                             [&](double t) { return t >= from && t <= to; }));
}
