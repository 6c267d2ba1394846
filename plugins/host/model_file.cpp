/*
 * Turns an encrypted model container into plain model bytes, and derives the key and the temporary
 * file name that go with it. LoadModelFile reads the whole file, checks its header against its
 * size, decrypts the rest in one buffer, cuts that to the stored plain length and unpacks the
 * Zstandard frame. Later steps rely on the earlier checks, so their order matters, and a failed
 * step throws instead of returning partial data. The process key is worked out on first use and
 * shared from then on.
 */
#include "plugins/host/model_file.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_decompressBound
#include <zstd.h>

#include <openssl/evp.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "platform/paths.h"

namespace {

constexpr size_t kHeaderSize = 24;
constexpr size_t kBlockSize = 16;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of a non-empty text of an even number of hex digits.
std::optional<std::string> DecodeHex(const std::string& hex) {
    // An odd count would leave the last digit without a partner, so the whole text is refused
    // rather than cut.
    if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = HexDigit(hex[i]);
        int lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // Two digits make one byte, high digit first: "4F" gives 4 * 16 + 15 = 79.
        bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    return bytes;
}

// Starts at the last byte, the most significant one, so the result does not depend on the host's
// byte order or on alignment: bytes 10 01 followed by six zeros give 0x0110 = 272.
uint64_t ReadLe64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// AES-128-CBC without padding removal: the plain length cuts the padding off.
void DecryptInPlace(std::vector<uint8_t>& data, const uint8_t* iv, const std::string& key_material) {
    // A container that is only a header has nothing to decrypt; the frame check in LoadModelFile
    // refuses it afterwards.
    if (data.empty()) return;
    uint8_t key[16] = {};
    std::memcpy(key, key_material.data(), std::min<size_t>(16, key_material.size()));
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
    int produced = 0;
    int tail = 0;
    // Input and output are the same buffer, which works because whole blocks decrypt to the same
    // length. With padding off there is nothing to verify, so a wrong key goes unnoticed here and
    // usually shows up as invalid ZSTD data.
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
              EVP_DecryptUpdate(ctx.get(), data.data(), &produced, data.data(), static_cast<int>(data.size())) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), data.data() + produced, &tail) == 1;
    // Wiped before the result is tested, so the key copy leaves the stack on the throwing path
    // too.
    OPENSSL_cleanse(key, sizeof(key));
    if (!ok || static_cast<size_t>(produced + tail) != data.size())
        throw std::runtime_error("Model binary decryption failed");
}

}  // namespace

std::string DefaultModelKeyMaterial() {
    // Built at run time from a seed rather than stored as a text.
    std::string material(16, '\0');
    // The seed, the three shifts and their order fix all 16 bytes. Changing any of them changes
    // the key, and containers encrypted with the old one no longer decrypt.
    uint32_t state = 0x5EEDC1A5u;
    for (char& c : material) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state & 0xFF);
    }
    return material;
}

// Does not check the length: "abcd" is accepted as two bytes, and DecryptInPlace fills up the rest
// of the key.
std::string ModelKeyMaterialFrom(const std::optional<std::string>& hex) {
    std::optional<std::string> bytes = hex ? DecodeHex(*hex) : std::nullopt;
    return bytes ? *bytes : DefaultModelKeyMaterial();
}

const std::string& ModelKeyMaterial() {
    // Initialised once, even when several threads arrive together; later changes to the
    // environment variable have no effect. An empty variable selects the default without a
    // warning.
    static const std::string material = [] {
        std::optional<std::string> hex = platform::GetEnv("VT_MODEL_KEY");
        // Only the fact is logged, never the value.
        if (hex && !hex->empty() && !DecodeHex(*hex))
            spdlog::warn("Classifier: VT_MODEL_KEY is not an even number of hex digits; using the built-in key");
        return ModelKeyMaterialFrom(hex);
    }();
    return material;
}

std::vector<uint8_t> LoadModelFile(const std::string& path) {
    return LoadModelFile(path, ModelKeyMaterial());
}

std::vector<uint8_t> LoadModelFile(const std::string& path, const std::string& key_material) {
    // Throws the library's filesystem_error for status failures other than "not found".
    if (!std::filesystem::exists(std::filesystem::path(path)))
        throw std::runtime_error("Model binary file does not exist: " + path);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("Cannot open model binary file: " + path);
    std::streamoff end = in.tellg();
    // Also catches a failed tellg, which returns -1.
    if (end < 1) throw std::runtime_error("Model binary file is empty: " + path);
    std::vector<uint8_t> file(static_cast<size_t>(end), 0);
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(file.data()), end) || in.gcount() != end)
        throw std::runtime_error("Failed to read model binary file: " + path);
    in.close();
    if (file.size() < kHeaderSize) throw std::runtime_error("Model binary data too short");

    const uint64_t plain_length = ReadLe64(file.data() + 16);
    // Cannot wrap, because files shorter than the header were refused above. A 72-byte file leaves
    // 48 bytes of ciphertext, three whole blocks, and may state a plain length of up to 48.
    const size_t cipher_size = file.size() - kHeaderSize;
    // Refused before decryption: a partial block means a cut or damaged file.
    if (cipher_size % kBlockSize != 0)
        throw std::runtime_error("Model binary ciphertext length " + std::to_string(cipher_size) +
                                 " is not a multiple of 16");
    // The plain data never outgrows its ciphertext; a larger length would only
    // make a file-chosen allocation of zeros.
    if (plain_length > cipher_size)
        throw std::runtime_error("Model binary plain length " + std::to_string(plain_length) +
                                 " exceeds its ciphertext of " + std::to_string(cipher_size) + " bytes");

    std::vector<uint8_t> plain(file.begin() + kHeaderSize, file.end());
    uint8_t iv[16];
    std::memcpy(iv, file.data(), sizeof(iv));
    file = {};
    DecryptInPlace(plain, iv, key_material);
    // Drops the padding that decryption left in place: with 48 bytes decrypted and a stored length
    // of 40, the last 8 go. It can only shrink, since the length was checked against the
    // ciphertext.
    plain.resize(static_cast<size_t>(plain_length));

    const unsigned long long content_size = ZSTD_getFrameContentSize(plain.data(), plain.size());
    // The output buffer is sized from the declared content size, so a frame that does not state
    // one is refused as well.
    if (content_size == ZSTD_CONTENTSIZE_ERROR || content_size == ZSTD_CONTENTSIZE_UNKNOWN)
        throw std::runtime_error("Invalid ZSTD data in model binary");
    // A cut frame fails here with the library's own reason.
    const size_t frame_size = ZSTD_findFrameCompressedSize(plain.data(), plain.size());
    if (ZSTD_isError(frame_size))
        throw std::runtime_error(std::string("ZSTD decompress failed: ") + ZSTD_getErrorName(frame_size));
    // The declared size is only believed as far as the data could produce it.
    unsigned long long capacity = content_size;
    const unsigned long long bound = ZSTD_decompressBound(plain.data(), plain.size());
    // When no bound can be computed, the declared size alone sets the capacity.
    if (bound != ZSTD_CONTENTSIZE_ERROR) capacity = std::min(capacity, bound);
    std::vector<uint8_t> model(static_cast<size_t>(capacity));
    const size_t written = ZSTD_decompress(model.data(), model.size(), plain.data(), plain.size());
    if (ZSTD_isError(written))
        throw std::runtime_error(std::string("ZSTD decompress failed: ") + ZSTD_getErrorName(written));
    model.resize(written);
    return model;
}

uint64_t Fnv1a64(const std::string& text) {
    uint64_t hash = 0xcbf29ce484222325ull;
    // Unsigned bytes matter: a signed char above 0x7F would be sign-extended and flip the upper
    // bits of the hash. The multiplication is meant to wrap at 64 bits.
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// The same path text gives the same name on every run, while two spellings of one path give two
// names.
std::string TempModelFileName(const std::string& container_path) {
    return "vt_cls_model_" + std::to_string(Fnv1a64(container_path)) + ".onnx";
}
