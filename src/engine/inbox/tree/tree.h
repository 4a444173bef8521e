#pragma once
// The Inbox grouped into albums and discs, with three catch-all groups for
// what no album claims: files not grouped yet, parked duplicates and files
// already filed into the Library.

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/inbox/inbox_state.h"

namespace tolvar::engine::inbox {

struct ReadyAlbum {
  std::string key;
  std::string title;
  std::string artist;
  std::uint32_t tracks = 0;
  std::uint32_t todo = 0;
  bool all_ready = false;
  friend bool operator==(const ReadyAlbum&, const ReadyAlbum&) = default;
};

// The flags of the rows at `positions` in `rows` followed by `moved`.
std::vector<RowFlags> row_flags(const InboxState& state, const std::vector<std::size_t>& positions);
std::vector<AlbumGroup> inbox_tree(const std::vector<RowFlags>& flags,
                                   const std::vector<meta::todo::SnapshotAlbum>& albums);
std::vector<std::int64_t> picked_track_ids(const std::vector<AlbumGroup>& groups, const std::vector<RowFlags>& flags,
                                           const std::set<std::string>& picked_albums,
                                           const std::set<std::int64_t>& picked_songs);
std::vector<ReadyAlbum> ready_albums(const std::vector<AlbumGroup>& groups, const InboxState& state);
// The state of the first listed row of each id.
using RowStates = std::unordered_map<std::int64_t, RowState>;
RowStates listed_states(const InboxState& state);
// An album group with track ids, no stored To Do count and every song ready.
bool album_is_ready(const AlbumGroup& group, const InboxState& state, const RowStates& states);

}  // namespace tolvar::engine::inbox
