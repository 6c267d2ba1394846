#pragma once
// A night of meteors in a grid, written as a live camera's H.264 transport
// stream would carry it, damaged as a poor link damages it, and the events
// a camera saved from it sorted by where they lie.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/detector_backend.h"
#include "tests/support/sky_scene.h"

namespace damaged_night {

constexpr int kFps = 25;
constexpr int kW = 480, kH = 270;
// One meteor in each cell of a 4 x 4 grid, one every 1.2 s: where an event
// lies says which meteor it is. The grid leaves out the bottom of the
// picture, where the detector does not look.
constexpr int kColumns = 4, kRows = 4;
constexpr int kMeteors = kColumns * kRows;
constexpr double kFirstMeteor = 3.0, kMeteorEvery = 1.2;
constexpr int kFrames = static_cast<int>((kFirstMeteor + kMeteors * kMeteorEvery + 1.0) * kFps);

sky_scene::SkyScene Night();
// The same grid of meteors, each only 30 px long, over three or four
// pictures, at headings all round.
sky_scene::SkyScene ShortNight();
// The night as a camera's H.264 stream in MPEG-TS.
void WriteNight(const std::filesystem::path& to);
void WriteNight(const std::filesystem::path& to, const sky_scene::SkyScene& scene);

enum class Damage {
    kFlipped,  // bits flipped in the payload: the packets arrive, with wrong contents
    kLost,     // the packets never arrive, as on Wi-Fi or RTP over UDP
};

// Damages `share` of all 188-byte transport packets that carry payload.
void DamagePackets(const std::filesystem::path& from, const std::filesystem::path& to, double share, uint32_t seed,
                   Damage how);

struct Tally {
    int meteors = 0;       // scene meteors queued at least once
    int repeats = 0;       // further events along a meteor's path: pieces of it
    int false_events = 0;  // events along no meteor's path
    std::string rows;      // every event, for a failure's message
};

// An event belongs to the meteor whose path both of its ends lie beside.
Tally TallyOf(const std::vector<MeteorPtr>& events, const sky_scene::SkyScene& scene);

}  // namespace damaged_night
