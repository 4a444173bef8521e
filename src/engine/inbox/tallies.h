#pragma once
// The To Do tallies the Inbox shows: an album's count of things still to
// do, and the short labels each song carries.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/inbox/inbox_state.h"

namespace tolvar::engine::inbox {

// The kind is counted and labelled per song.
bool is_per_track_kind(meta::todo::IssueKind kind);
// The song's short label for a per-song kind; empty for album-level kinds.
const char* short_label(meta::todo::IssueKind kind);

// Songs named by per-song issues count once each; every other issue once.
std::uint64_t count_todo_items(const std::vector<AlbumIssue>& issues);
std::uint64_t album_todo_count(const InboxState& state, const std::string& key);
std::map<std::int64_t, std::vector<std::string>> song_chips(const std::vector<AlbumIssue>& issues);

}  // namespace tolvar::engine::inbox
