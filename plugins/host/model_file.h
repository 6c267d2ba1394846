#pragma once
// Reader of encrypted, compressed classifier model containers.
//
// Layout: 16-byte IV, 8-byte little-endian plain length, then AES-128-CBC
// ciphertext of one Zstandard frame that declares its content size.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The container key material. Built once from VT_MODEL_KEY (hex) when that
// parses, else from the built-in default. Never logged.
const std::string& ModelKeyMaterial();

// The key material an environment value gives: its bytes when the value is
// an even number of hex digits, else the default material.
std::string ModelKeyMaterialFrom(const std::optional<std::string>& hex);

// The default key material.
std::string DefaultModelKeyMaterial();

// Reads, decrypts and decompresses a container with the process key.
// Throws std::runtime_error (or the file-system error of the status check)
// with a message naming the failure.
std::vector<uint8_t> LoadModelFile(const std::string& path);

// The same with explicit key material (first 16 bytes, zero-filled).
std::vector<uint8_t> LoadModelFile(const std::string& path, const std::string& key_material);

// 64-bit FNV-1a of the text's bytes.
uint64_t Fnv1a64(const std::string& text);

// File name of the decrypted model for a container path:
// "vt_cls_model_" + FNV-1a of the path in decimal + ".onnx".
std::string TempModelFileName(const std::string& container_path);
