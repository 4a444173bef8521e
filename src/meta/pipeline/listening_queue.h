#pragma once
// Which songs the background listening pass hears, and in which order: songs
// without a vector of the current audio model (or marked to be heard again),
// less the file versions that failed and the songs put off for a while. All
// of it lives in memory for the life of the process; nothing is written.
//
// The ids of the next songs after the current one are kept as well, so that
// sharing can read a copy of what the pass will hear soon.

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
struct TodoSettings;
}

namespace tolvar::meta::pipeline {

using ListenRow = core::store::ListenTrack;

// The upcoming songs (at most 50 after the current one).
void set_listening_queue(std::vector<std::int64_t> track_ids);
std::vector<std::int64_t> listening_queue_snapshot();

// A file version that failed stays out of the queue until its path, size or
// modification time changes.
void queue_skip_file(const ListenRow& row);
bool queue_skipped(const ListenRow& row);

// Not offered before now (monotonic) plus the duration; the entry goes once
// a look finds the time has come.
void queue_defer(std::int64_t track_id, std::int64_t seconds, std::int64_t nanoseconds);
bool queue_deferred(std::int64_t track_id);

struct QueueLists {
  std::vector<std::int64_t> outside;  // outside the managed folders (every song in Hands-off mode)
  std::vector<std::int64_t> managed;
};
// Each in path order, skipped songs removed (deferred ones stay).
base::Result<QueueLists> queue_lists(core::store::Store& store);
base::Result<std::pair<std::uint64_t, std::uint64_t>> queue_counts(core::store::Store& store);
base::Result<std::uint64_t> queue_total(core::store::Store& store);
// With `include_new`, the songs still in status new are added to the side
// their folder belongs to.
base::Result<std::pair<std::uint64_t, std::uint64_t>> queue_counts_with_new(core::store::Store& store,
                                                                            bool include_new);
// Whether any song in status new lies outside the managed folders; false
// when not asked to check.
base::Result<bool> new_outside_managed(core::store::Store& store, bool check);

// The next song to hear: the priority song, then songs outside the managed
// folders, then managed songs with no To Do work, then the rest by how much
// they have; identified songs before unidentified ones, then by path.
// Replaces the upcoming songs.
base::Result<std::optional<std::int64_t>> next_to_listen(core::store::Store& store,
                                                         std::optional<std::int64_t> priority);

// The order of managed songs depends on these; a change drops what was
// counted with the old ones.
void queue_todo_settings(const todo::TodoSettings& settings);

// Forgets every memory above; for tests, which share the process.
void reset_listening_queue();

}  // namespace tolvar::meta::pipeline
