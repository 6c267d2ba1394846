#pragma once
// The WCS of a solved crop, for the files that talk to astrometry.net.

extern "C" {
#include <astrometry/matchobj.h>
#include <astrometry/sip-utils.h>
#include <astrometry/sip.h>
}

#include "astro/solve/auto_solve_anchors.h"

// The match's SIP solution, or its TAN solution wrapped without polynomial
// terms and given the crop's size.
sip_t MatchWcs(const MatchObj& match, const CropRect& crop);
