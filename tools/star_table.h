#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

// One catalogue entry as the star table stores it. Magnitudes and colours are
// kept in hundredths so that the colour rule and the sort are exact.
struct StarTableRow {
    std::int32_t hr = 0;
    std::string name;
    std::string ra_text;   // radians, nine decimals
    std::string dec_text;  // radians, nine decimals
    int vmag_centi = 0;
    bool has_bv = false;
    int bv_centi = 0;
    std::uint32_t rgb = 0xffffff;
};

// Reads the fixed-width catalogue; entries without a J2000 position are left
// out. Throws std::runtime_error on a malformed line.
std::vector<StarTableRow> ReadBrightStarFile(std::istream& in);

// Brightest first, equal magnitudes by HR number.
void SortStarTable(std::vector<StarTableRow>& rows);

// The C++ source of the table.
void WriteStarTableSource(const std::vector<StarTableRow>& rows, std::ostream& out);
