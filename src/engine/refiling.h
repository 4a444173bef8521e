#pragma once
// Moving music files after the library gave songs new names: an album merge,
// rename or un-merge refiles the album's songs inside the Library, and a save
// and file files the saved songs from the Inbox into the Library. Both answer
// notes for the status line, each beginning with " · ".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/store/sqlite.h"
#include "core/store/store.h"
#include "engine/worker_context.h"

namespace tolvar::engine {

// Writes the songs' new names into their files, then moves each file to its
// organised place. `label` ("merge", "rename", "unmerge") names the job in
// the log. Empty without a Library folder. A song whose path can't be read
// ends the call with that error; the songs before it stay moved.
base::Result<std::string> refile_album_tracks(core::store::Store& store, const WorkerContext& context,
                                              const std::vector<std::int64_t>& track_ids, std::string_view label);

// Runs "SELECT path FROM tracks WHERE id = ?1"; an error without a row.
base::Result<std::string> track_path_query(core::sql::Statement& statement, std::int64_t track_id);

// Files the saved songs from the Inbox into the Library with the user's To
// Do settings. Never fails: what went wrong becomes part of the notes.
std::string file_saved_tracks(core::store::Store& store, const WorkerContext& context,
                              const std::vector<std::int64_t>& track_ids);

}  // namespace tolvar::engine
