#pragma once

#include <array>
#include <cstddef>

#include "catalog/catalog_star.h"

constexpr std::size_t kBrightStarCount = 9096;

// Brightest first; equal magnitudes by HR number. Filled during static
// initialisation and never changed, so any thread may read it without a lock.
extern const std::array<CatalogStar, kBrightStarCount> BrightStarCatalog;

CatalogView GetBrightStarCatalog();
