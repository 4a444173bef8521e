#pragma once
// The discs of an Inbox album: its headings and the disc a track's number
// is compared within.

#include <cstdint>
#include <string>
#include <vector>

#include "meta/todo/disc_groups.h"
#include "meta/todo/snapshot.h"

namespace tolvar::engine::inbox {

std::vector<meta::todo::DiscGroup> album_disc_groups(const meta::todo::SnapshotAlbum& album);
// The album's first group has a disc number: it is split into numbered discs.
bool album_split_into_discs(const meta::todo::SnapshotAlbum& album);
// The track's disc (1 without one) on a split album; 0 otherwise.
std::uint64_t disc_to_compare(const meta::todo::SnapshotAlbum& album, const meta::todo::SnapshotTrack& track);
// "", "Disc 2" or "Disc 2 · Bonus".
std::string disc_label(const meta::todo::DiscGroup& group);

}  // namespace tolvar::engine::inbox
