#pragma once
// The meteor list the Latest (mode 1) and History (mode 0) pages share: the
// table, the Latest toolbar, the keys, the detail column and the delete
// confirmations.
#include <cstdint>

#include "ui/meteor_list/meteor_rows.h"

inline constexpr uint8_t kHistoryList = 0;
inline constexpr uint8_t kLatestList = 1;

// In mode 1 `list` is LatestMeteors: it is read from a copy taken under
// UiDataMutex and erased from under that lock.
void DrawMeteorList(MeteorListState& state, MeteorList& list, uint8_t mode);

// Over the length and the first and last ids; 0 for an empty list.
uint64_t MeteorListSignature(const MeteorList& list);

// Reloads the classifier rows when the list changed or a run ended.
void SyncMeteorExtras(MeteorListState& state, const MeteorList& list);
