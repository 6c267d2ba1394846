#include "catalog/bright_star_catalog.h"

#include "catalog/bright_star_rows.h"

namespace {

std::array<CatalogStar, kBrightStarCount> BuildCatalog() {
    std::array<CatalogStar, kBrightStarCount> stars;
    for (std::size_t i = 0; i < kBrightStarCount; ++i) {
        const BrightStarRow& row = kBrightStarRows[i];
        stars[i] = CatalogStar{row.hr, row.name, row.ra_rad, row.dec_rad, row.vmag, row.bv, row.rgb};
    }
    return stars;
}

}  // namespace

const std::array<CatalogStar, kBrightStarCount> BrightStarCatalog = BuildCatalog();

CatalogView GetBrightStarCatalog() {
    return CatalogView{BrightStarCatalog.data(), BrightStarCatalog.size()};
}
