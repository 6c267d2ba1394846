#include "tools/star_table.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>

namespace {

constexpr double kPi = 3.141592653589793;

std::string Field(const std::string& line, std::size_t first_col, std::size_t width) {
    const std::size_t start = first_col - 1;
    if (start >= line.size()) return std::string(width, ' ');
    std::string f = line.substr(start, width);
    f.resize(width, ' ');
    return f;
}

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    const auto e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

bool Blank(const std::string& s) {
    return Trim(s).empty();
}

int ParseInt(const std::string& s, const char* what, int hr) {
    const std::string t = Trim(s);
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) {
        throw std::runtime_error("HR " + std::to_string(hr) + ": bad " + what + " '" + s + "'");
    }
    return std::stoi(t);
}

double ParseDecimal(const std::string& s, const char* what, int hr) {
    const std::string t = Trim(s);
    if (t.empty() || t.find_first_not_of("0123456789.") != std::string::npos) {
        throw std::runtime_error("HR " + std::to_string(hr) + ": bad " + what + " '" + s + "'");
    }
    return std::stod(t);
}

// A signed figure with one or two decimals ("-1.46", "+0.07", "7.0"), in hundredths.
int ParseCenti(const std::string& s, const char* what, int hr) {
    std::string t = Trim(s);
    int sign = 1;
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
        sign = t[0] == '-' ? -1 : 1;
        t = t.substr(1);
    }
    const auto dot = t.find('.');
    const std::size_t decimals = dot == std::string::npos ? 0 : t.size() - dot - 1;
    if (dot == std::string::npos || decimals < 1 || decimals > 2 || dot == 0 ||
        t.find_first_not_of("0123456789.") != std::string::npos || t.find('.', dot + 1) != std::string::npos) {
        throw std::runtime_error("HR " + std::to_string(hr) + ": bad " + what + " '" + s + "'");
    }
    const int fraction = std::stoi(t.substr(dot + 1)) * (decimals == 1 ? 10 : 1);
    return sign * (std::stoi(t.substr(0, dot)) * 100 + fraction);
}

std::string NineDecimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9f", v);
    return buf;
}

std::string Centi(int v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%d.%02d", v < 0 ? "-" : "", std::abs(v) / 100, std::abs(v) % 100);
    return buf;
}

// Stars drawn white whatever their colour index.
const std::set<int> kWhiteExceptions = {6406, 868, 8621, 966, 7002, 6138};

std::uint32_t DisplayColour(const StarTableRow& r) {
    if (kWhiteExceptions.count(r.hr) || !r.has_bv || r.bv_centi < 100) return 0xffffff;
    if (r.bv_centi <= 200) return 0xffd980;
    return 0xff9933;
}

std::string Quoted(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

}  // namespace

std::vector<StarTableRow> ReadBrightStarFile(std::istream& in) {
    std::vector<StarTableRow> rows;
    std::set<int> seen;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (Blank(line)) continue;
        StarTableRow r;
        r.hr = ParseInt(Field(line, 1, 4), "HR number", 0);
        if (!seen.insert(r.hr).second) {
            throw std::runtime_error("HR " + std::to_string(r.hr) + " appears twice");
        }
        if (Blank(Field(line, 76, 15))) continue;  // no J2000 position

        const int rah = ParseInt(Field(line, 76, 2), "RA hours", r.hr);
        const int ram = ParseInt(Field(line, 78, 2), "RA minutes", r.hr);
        const double ras = ParseDecimal(Field(line, 80, 4), "RA seconds", r.hr);
        const std::string sign = Field(line, 84, 1);
        if (sign != "+" && sign != "-") throw std::runtime_error("HR " + std::to_string(r.hr) + ": bad Dec sign");
        const int ded = ParseInt(Field(line, 85, 2), "Dec degrees", r.hr);
        const int dem = ParseInt(Field(line, 87, 2), "Dec minutes", r.hr);
        const int des = ParseInt(Field(line, 89, 2), "Dec seconds", r.hr);
        const double ra = (rah + ram / 60.0 + ras / 3600.0) * 15.0 * kPi / 180.0;
        // The sign column, so that -00 degrees keeps its minus.
        const double dec = (sign == "-" ? -1.0 : 1.0) * (ded + dem / 60.0 + des / 3600.0) * kPi / 180.0;
        r.ra_text = NineDecimals(ra);
        r.dec_text = NineDecimals(dec);

        r.vmag_centi = ParseCenti(Field(line, 103, 5), "V", r.hr);
        const std::string bv = Field(line, 110, 5);
        r.has_bv = !Blank(bv);
        if (r.has_bv) r.bv_centi = ParseCenti(bv, "B-V", r.hr);

        r.name = Trim(Field(line, 5, 10));
        if (r.name.empty()) r.name = "HR" + std::to_string(r.hr);
        r.rgb = DisplayColour(r);
        rows.push_back(std::move(r));
    }
    return rows;
}

void SortStarTable(std::vector<StarTableRow>& rows) {
    std::sort(rows.begin(), rows.end(), [](const StarTableRow& a, const StarTableRow& b) {
        if (a.vmag_centi != b.vmag_centi) return a.vmag_centi < b.vmag_centi;
        return a.hr < b.hr;
    });
}

void WriteStarTableSource(const std::vector<StarTableRow>& rows, std::ostream& out) {
    out << "// Generated by tools/star_table_gen from the Yale Bright Star Catalogue\n"
           "// (5th revised edition); do not edit by hand.\n"
           "// hr, name, ra_rad, dec_rad (J2000), vmag, bv (99 = none), rgb\n"
           "#include \"catalog/bright_star_rows.h\"\n\n"
           "const BrightStarRow kBrightStarRows[kBrightStarCount] = {\n";
    char rgb[16];
    for (const StarTableRow& r : rows) {
        std::snprintf(rgb, sizeof rgb, "0x%06x", static_cast<unsigned>(r.rgb));
        out << "    {" << r.hr << ", " << Quoted(r.name) << ", " << r.ra_text << ", " << r.dec_text << ", "
            << Centi(r.vmag_centi) << "f, " << (r.has_bv ? Centi(r.bv_centi) : "99.0") << "f, " << rgb << "},\n";
    }
    out << "};\n";
}
