/*
 * Turns the fixed terms of a stored calibration into a short identifier. ComputeRootFingerprint
 * gets a text from RootFingerprintText and hashes it to hex; a snapshot that fails the validity
 * test gives an empty string at both steps. Equal values must give the same bytes, so the helpers
 * write numbers without locale or stream settings. A change to the order, the separators or the
 * number format changes the resulting fingerprints.
 */
#include "astro/root_fingerprint.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "astro/projection.h"

namespace {

bool Finite(double v) {
    return std::isfinite(v);
}

// Independent of the process locale: no grouping, "." as decimal point.
void AppendInt(std::string& out, long long n) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, res.ptr);
}

// "%.17g" in the classic locale; both zeros print as "0".
void AppendDouble(std::string& out, double x) {
    // Without this branch negative zero would print as "-0", and two values equal under == would
    // hash differently.
    if (x == 0.0) {
        out += '0';
        return;
    }
    // Seventeen significant digits are enough to tell any two different doubles apart; 0.1 becomes
    // "0.10000000000000001".
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 17);
    out.append(buf, res.ptr);
}

void AppendFlag(std::string& out, bool f) {
    out += f ? '1' : '0';
}

// The leading count keeps neighbouring lists apart: {1} then {2} gives "1:1;1:2;", while {1, 2}
// then {} gives "2:1;2;0:".
void AppendList(std::string& out, const std::vector<double>& list) {
    AppendInt(out, static_cast<long long>(list.size()));
    out += ':';
    for (double v : list) {
        AppendDouble(out, v);
        out += ';';
    }
}

// FNV-1a: a byte is xored in before the multiplication, and the unsigned product wraps modulo
// 2^64. Reading the bytes as unsigned char gives the same hash where plain char is signed.
std::uint64_t Fnv1a64(const std::string& text) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

}  // namespace

bool IsValidCalibrationSolution(const SkyFitSolution& s) {
    const SkyFitPointing& p = s.pointing;
    // Finiteness is settled first, so the range test that follows never sees a NaN.
    if (!Finite(p.ra0_rad) || !Finite(p.dec0_rad) || !Finite(p.roll_rad)) return false;
    // Readers bring a stored pointing to its ranges; one still outside them
    // cannot serve (the per-event solve would refuse it as a base).
    if (!IsCanonicalPointing(p)) return false;
    if (!Finite(p.scale_x) || !Finite(p.scale_y) || !(p.scale_x > 0.0) || !(p.scale_y > 0.0)) {
        return false;
    }
    if (!Finite(p.ref_time_unix) || !Finite(p.pos_angle_ref_rad) || !Finite(p.rotation_from_horiz_rad) ||
        !Finite(p.az_center_rad) || !Finite(p.alt_center_rad) || !Finite(p.hour_angle_ref_rad) ||
        !Finite(p.f_scale_px_per_deg)) {
        return false;
    }
    const SkyFitDistortion& d = s.distortion;
    if (d.type < 0 || d.type > 5) return false;
    if (!AllFinite(d.params) || !AllFinite(d.params_fwd_x) || !AllFinite(d.params_fwd_y) ||
        !AllFinite(d.params_rev_x) || !AllFinite(d.params_rev_y)) {
        return false;
    }
    if (!Finite(s.rms_px) || !Finite(s.rms_arcsec)) return false;
    if (!Finite(s.mag_lev) || !Finite(s.vignetting_coeff) || !Finite(s.mag_lev_stddev) || !Finite(s.gamma_est) ||
        !Finite(s.color_term)) {
        return false;
    }
    return s.converged;
}

std::string RootFingerprintText(const CalibrationSnapshot& snap) {
    // camera_id must be non-negative but is not part of the text. Refusing bad solutions here also
    // means that AppendDouble meets finite values only.
    if (snap.camera_id < 0 || snap.calibration_id < 0 || snap.width < 1 || snap.height < 1 ||
        !IsValidCalibrationSolution(snap.solution)) {
        return std::string();
    }
    const SkyFitSolution& s = snap.solution;
    const SkyFitDistortion& d = s.distortion;
    std::string text;
    text.reserve(256);
    text += "calibration_id:";
    AppendInt(text, snap.calibration_id);
    text += ";width:";
    AppendInt(text, snap.width);
    text += ";height:";
    AppendInt(text, snap.height);
    text += ';';
    // Only the scales are taken from the pointing: snapshots that differ just in ra0, dec0, roll
    // or reference time share a fingerprint.
    AppendDouble(text, s.pointing.scale_x);
    text += ';';
    AppendDouble(text, s.pointing.scale_y);
    text += ';';
    AppendInt(text, d.type);
    text += ';';
    AppendFlag(text, d.equal_aspect);
    text += ';';
    AppendFlag(text, d.force_distortion_centre);
    text += ';';
    AppendFlag(text, d.asymmetry_corr);
    text += ';';
    AppendList(text, d.params);
    AppendList(text, d.params_fwd_x);
    AppendList(text, d.params_fwd_y);
    AppendList(text, d.params_rev_x);
    AppendList(text, d.params_rev_y);
    for (double v : {s.mag_lev, s.vignetting_coeff, s.mag_lev_stddev, s.gamma_est, s.color_term}) {
        AppendDouble(text, v);
        text += ';';
    }
    AppendFlag(text, s.photom_valid);
    text += ';';
    return text;
}

std::string ComputeRootFingerprint(const CalibrationSnapshot& snap) {
    const std::string text = RootFingerprintText(snap);
    if (text.empty()) return text;
    // Sixteen zero-padded digits and the terminating NUL, which the returned string leaves out.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a64(text)));
    return std::string(hex, 16);
}
