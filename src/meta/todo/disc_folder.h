#pragma once
// Whether a song gets a disc folder of its own when it is filed: only when
// its album has more than one disc.

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "core/store/records.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::todo {

// The track's disc number when its album has several discs: its own number
// is 2 or more, its file names a disc total above 1, the folder it sits in
// is named like a disc folder ("CD1", "Disc 2", "disk_3"), or another track
// of the same album is on disc 2 or later. None without a disc number or on
// a one-disc album.
base::Result<std::optional<std::int64_t>> disc_folder_number(core::store::Store& store, std::int64_t track_id,
                                                             const core::store::TrackIdentity& identity);

}  // namespace tolvar::meta::todo
