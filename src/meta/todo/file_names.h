#pragma once
// Names a song can be filed under when its identification lacks them, taken
// from the user's own fields and from the tags its file came with.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/store/records.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::todo {

using TagPairs = std::vector<std::pair<std::string, std::string>>;

// Fills a blank title or artist from the file's "title" and "artist"; when
// both were blank, a blank or absent album, album artist and a missing
// track number come from the file as well (the track number is the leading
// number of its value, so "3/12" gives 3).
void fill_from_file_tags(core::store::TrackIdentity& identity, const TagPairs& file_tags);

// Names for a track that has no identification: the user's override of
// each name when it isn't blank, else the file's own tag, and the track
// number from the file. None when none of them is there.
base::Result<std::optional<core::store::TrackIdentity>> todo_apply_fields(core::store::Store& store,
                                                                          std::int64_t track_id);

// The value of the first "tracktotal" or "totaltracks" pair, in any ASCII
// letter case.
std::optional<std::string> find_track_total(TagPairs pairs);


}  // namespace tolvar::meta::todo
