#pragma once
// A GUID with the platform's memory layout, usable without Windows headers.
#include <cstdint>
#include <cstring>
#include <string>

struct MediaGuid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};

    bool operator==(const MediaGuid& other) const { return std::memcmp(this, &other, sizeof *this) == 0; }
    bool IsNull() const { return *this == MediaGuid{}; }
};
static_assert(sizeof(MediaGuid) == 16);

constexpr uint32_t MakeFourcc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// {code-0000-0010-8000-00AA00389B71}: the form of media subtypes named by a code.
MediaGuid FourccGuid(uint32_t code);
bool IsFourccGuid(const MediaGuid& guid);
// The four code bytes as text.
std::string FourccText(uint32_t code);
// Registry form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, upper case.
std::string GuidText(const MediaGuid& guid);
