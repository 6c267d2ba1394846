#pragma once
// Meteors deleted through one list leave every other list that shows them
// (Latest, History, File Detection). Deletions are recorded in order; each
// list drops those recorded since it last looked. UI thread only.
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "ui/meteor_list/meteor_rows.h"

// Records `ids` as deleted from the store.
void NoteDeletedMeteors(const std::unordered_set<int32_t>& ids);

// How many deletions are recorded: a list filled now starts from here, so
// that an id the store gives again later is never taken for a deleted one.
uint64_t DeletedMeteorCount();

// The ids recorded after the first `seen`; `seen` moves to the count.
std::vector<int32_t> DeletedMeteorsSince(uint64_t& seen);

// Takes the meteors recorded since `state.deletions_seen` out of `list`
// (under UiDataMutex when `shared`, the list being LatestMeteors) and out of
// the selection; a deleted current meteor is let go with its video.
void DropDeletedMeteors(MeteorListState& state, MeteorList& list, bool shared);
