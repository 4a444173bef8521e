#pragma once
// Whether the Library already holds a song, asked before a song is filed and
// again before a Library song is refiled, so that neither files a second
// copy nor moves one song onto its twin. Two tracks are the same song when
// they share a recording id, lie on the same album (a single's track also
// matches the same recording on an EP or album that isn't a compilation),
// and their audio doesn't contradict it. Nothing here changes anything.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "meta/organize/organized_paths.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::organize {

// The names a song is filed under: its identified names, gaps filled from
// its file's own tags; for a song without an identification the user's
// fields, else the file's tags (sources "You"). None without a title and an
// artist.
base::Result<std::optional<TrackIdentity>> filing_names(core::store::Store& store, std::int64_t track_id);

// The release types stored for the track's release group (single, ep,
// album, compilation...); empty when they were stored for another group or
// no group is given.
base::Result<std::vector<std::string>> release_types(core::store::Store& store, std::int64_t track_id,
                                                     const std::optional<std::string>& release_group_id);

// Whether the two tracks' stored fingerprints allow them to be one song: a
// missing fingerprint or one that can't be compared never tells them apart;
// a similarity below 0.7 does (and is logged).
base::Result<bool> audio_agrees(core::store::Store& store, std::int64_t a, std::int64_t b);

// Another copy of the song under the Library folder, in id order.
base::Result<std::optional<std::filesystem::path>> library_copy_of(core::store::Store& store, std::int64_t track_id,
                                                                   const TrackIdentity& identity,
                                                                   const std::filesystem::path& library);

// The track stored at `path` is this song.
base::Result<bool> same_song_at(core::store::Store& store, std::int64_t track_id, const TrackIdentity& identity,
                                const std::filesystem::path& path);

// Where the Library already holds the song: another copy, or the file at
// its organised path when that is the same song.
base::Result<std::optional<std::filesystem::path>> filed_path_for(core::store::Store& store, std::int64_t track_id,
                                                                  const std::filesystem::path& current,
                                                                  const LibraryFolders& folders,
                                                                  const TrackIdentity& names);
base::Result<std::optional<std::filesystem::path>> filed_path_of(core::store::Store& store, std::int64_t track_id,
                                                                 const LibraryFolders& folders);

// The song's file isn't on this device: the track lives on another device,
// or is missing and nothing has come back at its path.
base::Result<bool> file_unavailable(core::store::Store& store, std::int64_t track_id);

}  // namespace tolvar::meta::organize
