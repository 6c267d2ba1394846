#pragma once
// Stored events for interface tests: meteor rows (and their meteorExtra rows)
// in a real vt.db under a base folder, with picture files in its "data"
// folder when asked for.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "records/meteor.h"

class DataBase;

struct GeneratedEvent {
    double event_time = 0;
    std::string shower_code;  // empty: sporadic
    int label = -1;           // meteorExtra label; -1 writes no row
    float confidence = 0.9f;
    bool picture = true;  // a 64 x 48 picture file
    double magnitude = 99.0;
};

// Inserts `events` in order into `db` (events' files under base/"data") and
// returns the stored records with their ids.
std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>> GenerateEvents(DataBase& db,
                                                                            const std::filesystem::path& base,
                                                                            const std::vector<GeneratedEvent>& events);
