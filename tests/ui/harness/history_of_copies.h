#pragma once
// The History page over copies of listed meteors: a day read from the store
// holds records of its own, apart from those on Latest or File Detection.
#include <ctime>
#include <memory>

#include "ui/pages/history/history_page.h"

inline HistoryPageState HistoryOfCopies(const MeteorList& meteors, const VideoReaderRegistry& readers) {
    HistoryPageState history;
    history.list = std::make_unique<MeteorListState>(readers);
    for (const auto& m : meteors) history.meteors.push_back(std::make_shared<Simd::Motion::Detector::Meteor>(*m));
    if (!meteors.empty()) {
        const std::time_t day = static_cast<std::time_t>(meteors.front()->eventTime);
        gmtime_r(&day, &history.date);
    }
    return history;
}
