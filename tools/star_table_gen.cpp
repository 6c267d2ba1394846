// Writes the bright-star table source from the fixed-width catalogue file:
//   star_table_gen <bsc5.dat> <output.cpp>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>

#include "tools/star_table.h"

// Exits with 2 for wrong usage, 1 when reading, parsing or writing fails, and 0 on success.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <catalogue file> <output source>\n", argv[0]);
        return 2;
    }
    try {
        std::ifstream in(argv[1]);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[1]);
            return 1;
        }
        std::vector<StarTableRow> rows = ReadBrightStarFile(in);
        SortStarTable(rows);
        // The whole table is built in memory first, so a malformed catalogue line throws before
        // any output file is opened.
        std::ostringstream text;
        WriteStarTableSource(rows, text);
        // Written beside the target and renamed, so a failure leaves the old table.
        const std::string tmp = std::string(argv[2]) + ".tmp";
        {
            // Binary mode keeps the line ends as "\n" on Windows too. The enclosing block closes
            // the stream before the rename, since Windows may refuse to rename an open file.
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out << text.str();
            // Flushing pushes out buffered bytes, so a full disk shows up here, before the rename.
            if (!out.flush()) {
                std::fprintf(stderr, "cannot write %s\n", tmp.c_str());
                return 1;
            }
        }
        if (std::rename(tmp.c_str(), argv[2]) != 0) {
            std::fprintf(stderr, "cannot replace %s\n", argv[2]);
            std::remove(tmp.c_str());
            return 1;
        }
        std::fprintf(stderr, "%zu stars written to %s\n", rows.size(), argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
