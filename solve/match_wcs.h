#pragma once
// The WCS of a solved crop, for the files that talk to astrometry.net.

extern "C" {
#include <astrometry/matchobj.h>
#include <astrometry/sip-utils.h>
#include <astrometry/sip.h>
}

#include "solve/auto_solve_anchors.h"

// The match's SIP solution, or its TAN solution wrapped without polynomial
// terms and given the crop's size.
sip_t MatchWcs(const MatchObj& match, const CropRect& crop);

// astrometry.net's orientation (degrees, (-180, 180]) of the WCS as it would
// read with its reference point at pixel (x, y), from the direction of north
// there. Its own orientation holds at its reference point, which on a wide
// field can lie many degrees of RA from (x, y), where north points elsewhere.
double OrientationAtPixel(const sip_t& wcs, double x, double y);
