/*
 * Fills temporary folders with real index files from the installed astrometry package, linked or
 * copied, and with files that must be passed over, then checks what LoadIndexFolder returns and
 * logs. The packaged files have to be present on the machine. The later tests cover paths that
 * yield an empty list, the one case that throws, and the ownership of the loaded handles when a
 * list is moved, overwritten or cleared.
 */
#include "solve/index_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kPackaged = "/usr/share/astrometry/index-tycho2-";

// One FITS header block of 80-column cards.
std::string Block(std::initializer_list<const char*> cards) {
    // FITS headers are made of 2880-byte blocks, room for 36 cards of 80 characters. Cards and
    // block are padded with spaces, as the format requires. A longer list of cards would be cut
    // off by the last resize.
    std::string block;
    for (const char* card : cards) {
        std::string line = card;
        line.resize(80, ' ');
        block += line;
    }
    block.resize(2880, ' ');
    return block;
}

// A valid FITS file holding one binary table, but no index.
void WritePlainTable(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << Block({"SIMPLE  =                    T", "BITPIX  =                    8", "NAXIS   =                    0",
                  "EXTEND  =                    T", "END"});
    out << Block({"XTENSION= 'BINTABLE'", "BITPIX  =                    8", "NAXIS   =                    2",
                  "NAXIS1  =                    4", "NAXIS2  =                    1", "PCOUNT  =                    0",
                  "GCOUNT  =                    1", "TFIELDS =                    1", "TTYPE1  = 'X       '",
                  "TFORM1  = '1E      '", "END"});
    // The table's single row holds one 4-byte float, but FITS data is also padded to a full block.
    out << std::string(2880, '\0');
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

TEST(IndexFolder, LoadsEveryIndexFileOfTheFolderLargestFirst) {
    TempDir dir;
    for (const char* n : {"17", "18", "19"}) {
        const std::string name = std::string("index-tycho2-") + n + ".littleendian.fits";
        fs::create_symlink(kPackaged + n + ".littleendian.fits", dir / name);
    }
    WriteText(dir / "notes.txt", "indexes for the east camera");
    // This is a genuine index, so only its upper-case extension can keep it out of the list.
    fs::copy_file(kPackaged + "10.littleendian.fits", dir / "backup.FITS");
    // A directory with a matching name is neither opened as an index nor searched for the one
    // inside it.
    fs::create_directory(dir / "old.fits");
    fs::create_symlink(kPackaged + "11.littleendian.fits", dir / "old.fits/index-11.fits");
    // These two have the right extension but cannot be used as an index: one is not FITS at all,
    // the other is FITS without index tables. Neither may stop the others from loading.
    WriteText(dir / "broken.fits", "not a FITS file at all");
    WritePlainTable(dir / "table.fits");

    LogCapture log;
    const IndexList list = LoadIndexFolder(dir.path());
    ASSERT_EQ(list.size(), 3u);
    const char* order[] = {"19", "18", "17"};
    // The packaged files' quad scales, arcseconds.
    const double lower[] = {84000.0, 60000.0, 40800.0};
    const double upper[] = {120000.0, 84000.0, 60000.0};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list.path(i), dir / (std::string("index-tycho2-") + order[i] + ".littleendian.fits"));
        EXPECT_NEAR(list.scale_lower_arcsec(i), lower[i], 1.0) << order[i];
        EXPECT_NEAR(list.scale_upper_arcsec(i), upper[i], 1.0) << order[i];
    }
    const auto lines = log.With("info|[AutoSolve] loaded index: ");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], list.path(0) + " (scale 84000.0-120000.0\")");
}

TEST(IndexFolder, NothingWithoutAFolder) {
    TempDir dir;
    WriteText(dir / "file.fits", "x");
    EXPECT_TRUE(LoadIndexFolder(dir / "file.fits").empty());
    EXPECT_TRUE(LoadIndexFolder(dir / "missing").empty());
    EXPECT_TRUE(LoadIndexFolder(dir.path()).empty());
    fs::create_directory(dir / "empty");
    EXPECT_TRUE(LoadIndexFolder(dir / "empty").empty());
}

// A missing path is an ordinary "not found", but a link to itself makes the status query fail, and
// that error reaches the caller.
TEST(IndexFolder, ASymlinkLoopIsRaised) {
    TempDir dir;
    fs::create_symlink(dir / "loop", dir / "loop");
    EXPECT_THROW(LoadIndexFolder(dir / "loop"), fs::filesystem_error);
}

TEST(IndexFolder, ListsMoveAndFreeTheirHandles) {
    TempDir dir;
    fs::create_symlink(kPackaged + "19.littleendian.fits", dir / "a.fits");
    IndexList first = LoadIndexFolder(dir.path());
    ASSERT_EQ(first.size(), 1u);
    IndexList second = std::move(first);
    // The source must give up its handle, or both lists would free the same one at the end of the
    // test.
    EXPECT_TRUE(first.empty());
    ASSERT_EQ(second.size(), 1u);
    second = LoadIndexFolder(dir.path());  // the old handle is freed (ASan watches)
    EXPECT_EQ(second.size(), 1u);
    second.Clear();
    EXPECT_TRUE(second.empty());
}

}  // namespace
