#pragma once
// Deleting listed meteors through the store and from the list.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "ui/meteor_list/meteor_rows.h"

// Deletes meteor `id` from the store, its files too (those inside the data
// folders or `extra_roots`). True when the event is gone (deleted now or
// before) or there is no store; a failure is recorded and logged.
bool DeleteStoredMeteor(int32_t id, const std::vector<std::filesystem::path>& extra_roots = {});

// Deletes the current meteor; its entry leaves the list and the next entry
// becomes current. A failed delete keeps the entry and records the error.
// `shared`: the list is LatestMeteors, `shown` the frame's copy of it (the
// same object as `list` otherwise).
void DeleteCurrentMeteor(MeteorListState& state, MeteorList& list, MeteorList& shown, bool shared);

// Deletes every selected meteor; the selection is emptied.
void DeleteSelectedMeteors(MeteorListState& state, MeteorList& list, MeteorList& shown, bool shared);
