/*
 * Measures how well a candidate fits its stars and how far it moves the image against the base
 * calibration. The two residual functions reduce a star list to one figure each, while
 * MeasureCalibrationShift carries the base to the candidate's time and compares both at the sample
 * points.
 */
#include "recalibration/residual_statistics.h"

#include <algorithm>
#include <cmath>

#include "recalibration/event_solve_helpers.h"
#include "recalibration/sample_points.h"

double ResidualRms(const std::vector<StarResidual>& residuals) {
    if (residuals.empty()) return 0.0;
    double scale = 0.0;
    // Holds the sum of squares divided by scale squared. Errors 3 and 4 give sum 1 at scale 3,
    // then 1 + 9/16 = 1.5625 at scale 4, and 4 * sqrt(1.5625 / 2) is about 3.54. The starting 1
    // vanishes at the first nonzero error, because scale is still 0.
    double sum = 1.0;
    for (const StarResidual& r : residuals) {
        const double a = std::fabs(r.radial_err_px);
        // Skipping zeros avoids 0/0 while scale is 0; they still count in the divisor.
        if (a == 0.0) continue;
        if (a > scale) {
            sum = 1.0 + sum * (scale / a) * (scale / a);
            scale = a;
        } else {
            sum += (a / scale) * (a / scale);
        }
    }
    return scale * std::sqrt(sum / static_cast<double>(residuals.size()));
}

double ResidualP90(const std::vector<StarResidual>& residuals) {
    if (residuals.empty()) return 0.0;
    std::vector<double> values;
    values.reserve(residuals.size());
    for (const StarResidual& r : residuals) values.push_back(r.radial_err_px);
    std::sort(values.begin(), values.end());
    // Ten values give index 8, the ninth smallest; one value gives index 0.
    const double k = std::ceil(0.9 * static_cast<double>(values.size())) - 1.0;
    const std::size_t index = std::min(static_cast<std::size_t>(std::max(k, 0.0)), values.size() - 1);
    return values[index];
}

bool MeasureCalibrationShift(const CalibrationSnapshot& base, const SkyFitSolution& candidate,
                             const ProjectionContext& context, double& centre_shift, double& edge_shift) {
    SkyFitSolution carried;
    if (!CarryCalibrationToEventTime(base, candidate.pointing.ref_time_unix, context, carried)) return false;
    centre_shift = 0.0;
    edge_shift = 0.0;
    // The same five points, carried the same way, as the night consensus
    // measures two candidates against each other.
    const SampleFrame frame = MakeSampleFrame(base.width, base.height);
    for (std::size_t k = 0; k < frame.points.size(); ++k) {
        CarriedSample sample;
        double s = 0.0;
        if (!CarrySamplePoint(carried, context, frame.cx, frame.cy, frame.points[k], sample)) return false;
        if (!SampleDisplacement(candidate, frame.cx, frame.cy, sample, s)) return false;
        // Relies on MakeSampleFrame putting the centre first. On a false return the outputs may be
        // partly filled and must not be used.
        if (k == 0) {
            centre_shift = s;
        } else {
            edge_shift = std::max(edge_shift, s);
        }
    }
    return true;
}
