#pragma once
// Deleting listed meteors through the store and from the list.
#include <cstdint>

#include "ui/meteor_list/meteor_rows.h"

// Deletes the current meteor; its entry leaves the list and the next entry
// becomes current. A failed delete keeps the entry and records the error.
// `shared`: the list is LatestMeteors, `shown` the frame's copy of it (the
// same object as `list` otherwise).
void DeleteCurrentMeteor(MeteorListState& state, MeteorList& list, MeteorList& shown, bool shared);

// Deletes every selected meteor; the selection is emptied.
void DeleteSelectedMeteors(MeteorListState& state, MeteorList& list, MeteorList& shown, bool shared);
