/*
 * Turns a model's content into the bytes of a container file: ZstdFrame compresses it, then
 * BuildContainer encrypts the frame and puts 16 IV bytes and an 8-byte length in front. WriteBytes
 * stores the result, replacing any file at that path. The length counts the compressed frame
 * before encryption, not the content. ContainerSpec lets a test bend single parts while the rest
 * stays consistent.
 */
#pragma once
// Builds model containers the way the station's packaging does: zstd frame,
// AES-128-CBC, IV and plain length in front.
#include <zstd.h>

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

struct ContainerSpec {
    std::string key;                 // key material; first 16 bytes used
    bool content_size = true;        // frame header declares the content size
    int64_t plain_length_delta = 0;  // added to the true compressed length
};

inline std::vector<uint8_t> ZstdFrame(const std::string& content, bool content_size) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, content_size ? 1 : 0);
    std::vector<uint8_t> out(ZSTD_compressBound(content.size()));
    size_t n = ZSTD_compress2(cctx, out.data(), out.size(), content.data(), content.size());
    ZSTD_freeCCtx(cctx);
    if (ZSTD_isError(n)) throw std::runtime_error("zstd");
    out.resize(n);
    return out;
}

inline std::vector<uint8_t> BuildContainer(const std::string& content, const ContainerSpec& spec) {
    std::vector<uint8_t> frame = ZstdFrame(content, spec.content_size);
    uint8_t key[16] = {};
    // Shorter key material leaves the remaining key bytes at zero.
    std::memcpy(key, spec.key.data(), std::min<size_t>(16, spec.key.size()));
    uint8_t iv[16];
    for (int i = 0; i < 16; ++i) iv[i] = static_cast<uint8_t>(0xA0 + i * 7);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // CBC padding adds 1 to 16 bytes, so a 32-byte frame becomes 48; the extra 16 cover the worst
    // case.
    std::vector<uint8_t> cipher(frame.size() + 16);
    int n1 = 0;
    int n2 = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
    EVP_EncryptUpdate(ctx, cipher.data(), &n1, frame.data(), static_cast<int>(frame.size()));
    EVP_EncryptFinal_ex(ctx, cipher.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    cipher.resize(static_cast<size_t>(n1 + n2));
    std::vector<uint8_t> file(iv, iv + 16);
    uint64_t plain = static_cast<uint64_t>(static_cast<int64_t>(frame.size()) + spec.plain_length_delta);
    // Lowest byte first: a length of 300 (0x012C) is stored as 2C 01 and six zero bytes.
    for (int i = 0; i < 8; ++i) file.push_back(static_cast<uint8_t>(plain >> (8 * i)));
    file.insert(file.end(), cipher.begin(), cipher.end());
    return file;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
