#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tools/star_table.h"

namespace {

// A catalogue line with the fields at their byte columns.
std::string Line(const std::string& hr, const std::string& name, const std::string& ra, const std::string& dec,
                 const std::string& v, const std::string& bv) {
    std::string line(114, ' ');
    auto put = [&line](std::size_t col, const std::string& text) { line.replace(col - 1, text.size(), text); };
    put(1, hr);
    put(5, name);
    put(76, ra);
    put(84, dec);
    put(103, v);
    put(110, bv);
    return line;
}

std::vector<StarTableRow> Read(const std::string& text) {
    std::istringstream in(text);
    return ReadBrightStarFile(in);
}

TEST(StarTableGenTest, FieldsFollowTheRules) {
    const std::string text = Line("  12", "24    Cnc ", "012345.6", "-001757", " 7.0 ", "     ") + "\n" +
                             Line("   7", "          ", "000019.2", "+441726", "-1.46", "+1.00") + "\n" +
                             Line("   9", "9Alp CMa  ", "               ", "", " 3.10", "+2.01") + "\n" +
                             Line("  99", " Alp Car  ", "235959.9", "-895959", " 3.10", " 0.99");
    std::vector<StarTableRow> rows = Read(text);
    ASSERT_EQ(rows.size(), 3u);  // HR 9 has no position
    EXPECT_EQ(rows[0].hr, 12);
    EXPECT_EQ(rows[0].name, "24    Cnc");
    EXPECT_EQ(rows[0].dec_text, "-0.005221443");  // -00 degrees keeps its minus
    EXPECT_EQ(rows[0].vmag_centi, 700);
    EXPECT_FALSE(rows[0].has_bv);
    EXPECT_EQ(rows[0].rgb, 0xffffffu);
    EXPECT_EQ(rows[1].name, "HR7");
    EXPECT_EQ(rows[1].vmag_centi, -146);
    EXPECT_EQ(rows[1].bv_centi, 100);
    EXPECT_EQ(rows[1].rgb, 0xffd980u);
    EXPECT_EQ(rows[2].name, "Alp Car");
    EXPECT_EQ(rows[2].rgb, 0xffffffu);

    SortStarTable(rows);
    EXPECT_EQ(rows[0].hr, 7);
    EXPECT_EQ(rows[1].hr, 99);
    EXPECT_EQ(rows[2].hr, 12);
    std::ostringstream out;
    WriteStarTableSource(rows, out);
    EXPECT_NE(out.str().find("{12, \"24    Cnc\", 0.365471945, -0.005221443, 7.00f, 99.0f, 0xffffff},"),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("{7, \"HR7\", 0.001396263, 0.773016022, -1.46f, 1.00f, 0xffd980},"), std::string::npos)
        << out.str();
}

TEST(StarTableGenTest, MalformedInputIsRefused) {
    const std::string bad[] = {
        Line("  12", "", "012345.6", "-001757", " 7.x ", ""),
        Line("  12", "", "012345.6", "*001757", " 7.00", ""),
        Line("  12", "", "01a345.6", "-001757", " 7.00", ""),
        Line("  12", "", "012345.6", "-001757", "     ", ""),
        Line("  12", "", "012345.6", "-001757", " 7.00", "") + "\n" +
            Line("  12", "", "012345.6", "-001757", " 7.00", ""),
    };
    for (const std::string& text : bad) EXPECT_THROW(Read(text), std::runtime_error) << text;
}

// The committed table is exactly what the generator makes of the data file.
TEST(StarTableGenTest, CommittedTableMatchesTheDataFile) {
    std::ifstream data(VT_BSC5_FILE);
    if (!data) GTEST_SKIP() << "catalogue data file not available";
    std::vector<StarTableRow> rows = ReadBrightStarFile(data);
    SortStarTable(rows);
    std::ostringstream generated;
    WriteStarTableSource(rows, generated);
    std::ifstream committed(VT_STAR_TABLE_SOURCE, std::ios::binary);
    ASSERT_TRUE(committed);
    std::ostringstream text;
    text << committed.rdbuf();
    EXPECT_EQ(rows.size(), 9096u);
    EXPECT_TRUE(text.str() == generated.str());
}

}  // namespace
