#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One bright star. Positions J2000, radians.
struct CatalogStar {
    std::int32_t hr = 0;  // Bright Star number; negative for AutoSolve's anchors
    std::string name;
    double ra_rad = 0.0;
    double dec_rad = 0.0;
    float vmag = 0.0f;
    float bv = 99.0f;  // 99 = unknown
    std::uint32_t rgb = 0xffffff;
};

// Non-owning, read-only view of a star table.
struct CatalogView {
    const CatalogStar* stars = nullptr;
    std::size_t count = 0;
};
