#pragma once
// Refines a star near a start position in a Gray8 image: brightest spot,
// ring background, half-width, iterated centroid and aperture photometry.

#include <cstdint>

#include "solve/star_observation.h"
#include "imaging/image.h"

// On success sets x, y, raw_x, raw_y, flux, peak, fwhm, snr, quality and
// manual = true; id, locked and mag stay. On failure `observation` is untouched.
// `gamma` corrects pixel values (v/255)^(1/gamma)*255 unless it is within 0.01 of 1.
bool MeasureStar(const Image& image, double x, double y, std::int32_t radius, StarObservation& observation,
                 float gamma);

// The calibration page's click: false for an empty image, else MeasureStar.
bool MeasureStarAt(const Image& image, double x, double y, std::int32_t radius, StarObservation& observation,
                   float gamma);
