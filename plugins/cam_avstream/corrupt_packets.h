#pragma once
// The times of packets the demuxer found damaged (a transport packet lost
// from them), kept until the pictures decoded from them come out a few
// pictures later, reordered. The decoder can decode such a picture without
// noticing what is missing; it is damaged all the same. Reader thread only.
#include <array>
#include <cstddef>
#include <cstdint>

struct CorruptPackets {
    // Remembers a damaged packet's presentation time; `unknown` (a packet
    // without one) is not kept, as no picture can be matched to it.
    void Note(int64_t pts, int64_t unknown);
    // Whether a picture of time `pts` came from a damaged packet; it is
    // forgotten then.
    bool Take(int64_t pts, int64_t unknown);
    void Forget() { count = 0; }

    // More than a decoder holds back for reordering; when full, the earliest
    // time gives way, as a picture that never came out leaves its time here.
    std::array<int64_t, 16> times{};
    size_t count = 0;
};
