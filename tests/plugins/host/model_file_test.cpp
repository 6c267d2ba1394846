// Model containers: a container made here with OpenSSL and zstd loads, and
// each kind of damage gives its own error.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "model_container.h"
#include "plugins/host/model_file.h"
#include "tests/support/temp_dir.h"

namespace {

// The long run compresses well, while the distinct start and end show that the content came back
// whole.
const std::string kModel = "ONNX-model:" + std::string(3000, 'w') + "tail";

// Turns the outcome into text, so that a test can compare an error message or the "(loaded)"
// marker in one expression.
std::string LoadError(const std::string& path, const std::string& key) {
    try {
        LoadModelFile(path, key);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(loaded)";
}

TEST(ModelFile, ContainerBuiltWithTheKeyLoads) {
    TempDir dir;
    const std::string key = DefaultModelKeyMaterial();
    WriteBytes(dir / "data.bin", BuildContainer(kModel, {key}));
    std::vector<uint8_t> model = LoadModelFile(dir / "data.bin", key);
    EXPECT_EQ(std::string(model.begin(), model.end()), kModel);
    // The process key is the default while VT_MODEL_KEY is unset.
    if (!std::getenv("VT_MODEL_KEY")) {
        EXPECT_EQ(LoadModelFile(dir / "data.bin").size(), kModel.size());
    }
}

TEST(ModelFile, DamagedContainersGiveTheirErrors) {
    TempDir dir;
    const std::string key = DefaultModelKeyMaterial();
    std::vector<uint8_t> good = BuildContainer(kModel, {key});
    // Drops one whole cipher block. What remains is still a multiple of 16, but the stored length
    // no longer fits: a 50-byte frame takes 64 bytes, and 48 are left.
    std::vector<uint8_t> cut_block(good.begin(), good.end() - 16);
    std::vector<uint8_t> cut_odd(good.begin(), good.end() - 5);
    std::vector<uint8_t> header_only(good.begin(), good.begin() + 24);
    // With the stored length zeroed, no ciphertext is consistent with the header, so loading gets
    // past the length checks and fails on the empty frame.
    for (int i = 16; i < 24; ++i) header_only[i] = 0;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string key;
        std::string expected_prefix;
    };
    // Each case gets one step further or less far through the loader. 23 bytes are one short of
    // the 24-byte header. A wrong key is not reported as such: the garbage it decrypts to is
    // rejected as ZSTD data. With the length 8 short, the frame's header is intact and only
    // decompression finds the missing end.
    const Case cases[] = {
        {"wrong_key", good, "another key 1234", "Invalid ZSTD data in model binary"},
        {"no_content_size", BuildContainer(kModel, {key, false}), key, "Invalid ZSTD data in model binary"},
        {"cut_to_whole_block", cut_block, key, "Model binary plain length"},
        {"cut_mid_block", cut_odd, key, "Model binary ciphertext length"},
        {"plain_length_short", BuildContainer(kModel, {key, true, -8}), key, "ZSTD decompress failed: "},
        {"header_only", header_only, key, "Invalid ZSTD data in model binary"},
        {"too_short", std::vector<uint8_t>(23, 1), key, "Model binary data too short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        WriteBytes(path, c.bytes);
        const std::string error = LoadError(path, c.key);
        // rfind with position 0 matches only at the start, so a message may go on with details
        // after the prefix.
        EXPECT_EQ(error.rfind(c.expected_prefix, 0), 0u) << error;
    }
}

TEST(ModelFile, MissingAndEmptyFilesNameThePath) {
    TempDir dir;
    WriteBytes(dir / "empty.bin", {});
    EXPECT_EQ(LoadError(dir / "empty.bin", "k"), "Model binary file is empty: " + (dir / "empty.bin"));
    EXPECT_EQ(LoadError(dir / "absent.bin", "k"), "Model binary file does not exist: " + (dir / "absent.bin"));
}

TEST(ModelFile, WrongKeyNeverAllocatesWhatTheGarbageHeaderClaims) {
    // A wrong key may decrypt into a header that declares any size; the reader
    // must fail without trusting it. Many IV-derived keys give many headers.
    TempDir dir;
    const std::string key = DefaultModelKeyMaterial();
    WriteBytes(dir / "c.bin", BuildContainer(kModel, {key}));
    for (int i = 0; i < 64; ++i) {
        std::string wrong = key;
        // The mask i + 1 runs from 1 to 64 and is never zero, so every round has a key that
        // differs from the right one in exactly one byte.
        wrong[i % 16] = static_cast<char>(wrong[i % 16] ^ (i + 1));
        EXPECT_NE(LoadError(dir / "c.bin", wrong), "(loaded)");
    }
}

TEST(ModelKey, EnvironmentHexReplacesTheDefault) {
    const std::string fallback = DefaultModelKeyMaterial();
    EXPECT_EQ(fallback.size(), 16u);
    // No value, an empty one, an odd number of digits and a character that is not hex all lead to
    // the default. Valid hex may mix upper and lower case and need not give 16 bytes.
    EXPECT_EQ(ModelKeyMaterialFrom(std::nullopt), fallback);
    EXPECT_EQ(ModelKeyMaterialFrom(std::string("")), fallback);
    EXPECT_EQ(ModelKeyMaterialFrom(std::string("abc")), fallback);
    EXPECT_EQ(ModelKeyMaterialFrom(std::string("zz00")), fallback);
    // The length 4 is required: the first byte is zero, and without it the string would end up
    // empty.
    EXPECT_EQ(ModelKeyMaterialFrom(std::string("00ff41aB")), std::string("\x00\xff\x41\xab", 4));
}

TEST(ModelKey, ShortKeyMaterialIsZeroFilled) {
    TempDir dir;
    // The explicit length keeps the 14 zero bytes. The container is built with the full 16-byte
    // key and opened with just "ab", so the loader has to do the filling.
    std::string padded("ab\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16);
    WriteBytes(dir / "c.bin", BuildContainer(kModel, {padded}));
    EXPECT_EQ(LoadModelFile(dir / "c.bin", "ab").size(), kModel.size());
}

TEST(TempModelName, FnvOfThePathInDecimal) {
    // The hash of an empty text is FNV-1a's 64-bit start value. For "a" the hash is
    // 0xaf63dc4c8601ec8c, which the file name carries in decimal.
    EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(TempModelFileName("a"), "vt_cls_model_12638187200555641996.onnx");
    EXPECT_NE(TempModelFileName("/x/data.bin"), TempModelFileName("/y/data.bin"));
}

}  // namespace
