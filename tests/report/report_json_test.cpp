// The report document's form and the re-read check of the temporaries.
#include <gtest/gtest.h>

#include <filesystem>

#include "report/astrometry_report_input.h"
#include "report/report_json.h"
#include "report/report_temporary.h"
#include "imaging/codec.h"
#include "temp_dir.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Fields not set here keep their defaults, and the exact text below depends on some of them:
// solution_rms prints as 0.0 twice. The numbers chosen are exact in binary, so each has one short
// decimal form to compare with.
AstrometryReportInput EmptyRecord() {
    AstrometryReportInput in;
    in.event_image_path = "/nonexistent-root/星空/x.png";
    in.report_identity = "event-recalibration-v1:1:2:fp";
    in.image_width = 200;
    in.image_height = 100;
    in.event_time = 1768485600.25;
    in.solution.pointing.ra0_rad = 1.25;
    in.solution.pointing.dec0_rad = 0.5;
    in.solution.pointing.roll_rad = -0.125;
    return in;
}

TEST(ReportJson, EmptyMatchListAndTextForm) {
    const json doc = BuildAstrometryReportJson(EmptyRecord(), {}, ReportRms{});
    const std::string text = SerializeReportJson(doc);
    // The whole text is compared, so a change of key order, indent, number form, the unescaped
    // path or the last line feed fails here. Without matches both arrays are still written, as [].
    EXPECT_EQ(text,
              "{\n"
              "  \"center\": {\n"
              "    \"dec_rad\": 0.5,\n"
              "    \"ra_rad\": 1.25\n"
              "  },\n"
              "  \"event_image_path\": \"/nonexistent-root/星空/x.png\",\n"
              "  \"event_time\": 1768485600.25,\n"
              "  \"image_height\": 100,\n"
              "  \"image_width\": 200,\n"
              "  \"match_count\": 0,\n"
              "  \"matches\": [],\n"
              "  \"report_identity\": \"event-recalibration-v1:1:2:fp\",\n"
              "  \"residuals\": [],\n"
              "  \"rms\": {\n"
              "    \"arcsec\": 0.0,\n"
              "    \"px\": 0.0\n"
              "  },\n"
              "  \"roll_rad\": -0.125,\n"
              "  \"solution_rms\": {\n"
              "    \"arcsec\": 0.0,\n"
              "    \"px\": 0.0\n"
              "  }\n"
              "}\n");
}

TEST(ReportJson, TextThatIsNotUtf8CannotBeWritten) {
    AstrometryReportInput in = EmptyRecord();
    // The byte 0xff cannot occur in UTF-8, and the JSON library's default dump throws on it. The
    // space after \xff also ends the escape; a hex digit in its place would be read as part of it.
    in.report_identity = "bad \xff byte";
    EXPECT_THROW(SerializeReportJson(BuildAstrometryReportJson(in, {}, ReportRms{})), json::type_error);
}

// SetUp fills the image temporary but leaves the JSON one empty, so each test decides through
// WriteJson which bytes the check will find.
class ReportTemporaries : public ::testing::Test {
protected:
    void SetUp() override {
        Image img(200, 100, ImageFormatBgr24);
        // A row is 200 pixels of 3 bytes, hence 600. The sum wraps at 256: y 99 and x 599 give
        // 698, stored as 186.
        for (uint64_t y = 0; y < 100; ++y)
            for (uint64_t x = 0; x < 600; ++x) img.Row(y)[x] = uint8_t(x + y);
        png_ = EncodeImage(img.data, img.stride, 200, 100, ImageFormatBgr24, ImageFilePng, 7);
        doc_ = BuildAstrometryReportJson(EmptyRecord(), {}, ReportRms{});
        text_ = SerializeReportJson(doc_);
        ASSERT_TRUE(CreateReportTemporary(image_, fs::path(dir_ / "r.astrometry.png")));
        ASSERT_TRUE(CreateReportTemporary(json_, fs::path(dir_ / "r.astrometry.json")));
        ASSERT_TRUE(WriteReportBytes(image_, png_.data(), png_.size()));
    }
    bool WriteJson(const std::string& text) {
        return WriteReportBytes(json_, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    // Declared first, so destroyed last: the temporaries below go before the folder that holds
    // them.
    TempDir dir_;
    std::vector<uint8_t> png_;
    json doc_;
    std::string text_;
    TemporaryReportFile image_;
    TemporaryReportFile json_;
};

// The document holds text beyond ASCII (the event path).
TEST_F(ReportTemporaries, ExactBytesPass) {
    ASSERT_TRUE(WriteJson(text_));
    EXPECT_TRUE(VerifyReportTemporaries(image_, json_, png_, text_, doc_, 200, 100));
    // Only the expected height differs, 99 for a picture of 100 rows, so matching bytes alone do
    // not pass.
    EXPECT_FALSE(VerifyReportTemporaries(image_, json_, png_, text_, doc_, 200, 99));
}

TEST_F(ReportTemporaries, OneByteShortFailsThoughItParsesAlike) {
    // The byte dropped is the final line feed. It is white space to the parser, so only a
    // comparison of bytes can notice the loss.
    ASSERT_TRUE(WriteJson(text_.substr(0, text_.size() - 1)));
    EXPECT_EQ(json::parse(text_.substr(0, text_.size() - 1)), doc_);
    EXPECT_FALSE(VerifyReportTemporaries(image_, json_, png_, text_, doc_, 200, 100));
}

TEST_F(ReportTemporaries, TemporariesAreRemovedWithTheirRecords) {
    const fs::path image_path = image_.path;
    EXPECT_TRUE(fs::exists(image_path));
    EXPECT_NE(image_path.filename().string().find("r.astrometry.png.tmp."), std::string::npos);
    EXPECT_TRUE(RemoveTemporaryReportFile(image_));
    EXPECT_FALSE(fs::exists(image_path));
    EXPECT_TRUE(RemoveTemporaryReportFile(image_));  // nothing owned any more
    {
        // Nothing removes this file by name. That it is gone after the block shows the record's
        // destructor does it.
        TemporaryReportFile scoped;
        ASSERT_TRUE(CreateReportTemporary(scoped, fs::path(dir_ / "s.json")));
        EXPECT_NE(scoped.path, json_.path);
    }
    int left = 0;
    // Counts names starting with 's'; the fixture's own temporaries start with 'r'.
    for (const auto& e : fs::directory_iterator(dir_.path())) left += e.path().filename().string()[0] == 's';
    EXPECT_EQ(left, 0);
}

}  // namespace
